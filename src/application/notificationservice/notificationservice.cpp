/*
 * Sends SMS messages over the Twilio REST API and picks the number each one leaves from. SendSMS
 * checks its arguments, then asks GetNumber for a sender, which tries the account's own numbers in
 * the recipient's area code and buys one only when that list is empty. Requests pass through send,
 * which adds the credentials; the callers check the HTTP status and decode the JSON. Errors are
 * returned as values, and a step that fails ends the operation. The proxy lookup stands apart and
 * reads the cache alone.
 */
#include "application/notificationservice/notificationservice.h"

#include <mutex>

#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "infra/textfmt/textfmt.h"

namespace notificationservice {

namespace {

bool Success(const httpclient::Response& r) { return r.StatusCode >= 200 && r.StatusCode <= 299; }

// Called for a decoded reply that is neither object nor null, so what is left after the three
// tests is taken as a number.
std::string Kind(const jsoncodec::Any& a) {
    if (a.is_array()) return "array";
    if (a.is_string()) return "string";
    if (a.is_boolean()) return "bool";
    return "number";
}

}  // namespace

errors::Res<std::string> AreaCode(const std::string& phone) {
    std::string rest;
    for (size_t i = 0; i < phone.size(); ++i) {
        // compare stops at the end of the text, so a lone "+" in last place does not match. The
        // extra ++i skips the "1": "+12125550123" leaves "2125550123", hence area code "212".
        if (phone.compare(i, 2, "+1") == 0) {
            ++i;
            continue;
        }
        rest += phone[i];
    }
    if (rest.size() < 3) return {"", errors::New("TwilioService: the phone number has no area code")};
    return {rest.substr(0, 3), nullptr};
}

twilioService::twilioService(std::shared_ptr<service::Service> domainSvc,
                             std::shared_ptr<const entitymapping::Mapper> mapper,
                             std::shared_ptr<const config::Config> config, std::shared_ptr<contract::CacheManager> c)
    : svc(std::move(domainSvc)), mapEntity(std::move(mapper)), cfg(std::move(config)), cache(std::move(c)) {
    // Reads cfg, not the parameter config, which has been moved from. Trailing slashes are dropped
    // next because the paths below begin with one.
    std::string base = cfg->Twilio.APIURL.empty() ? std::string(kDefaultAPIURL) : cfg->Twilio.APIURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const char* account = cfg->Twilio.Account.c_str();
    urlMessage = base + textfmt::Sprintf("/2010-04-01/Accounts/%s/Messages.json", account);
    urlNumber = base + textfmt::Sprintf("/2010-04-01/Accounts/%s/AvailablePhoneNumbers/US/Local.json", account);
    urlActualNumber = base + textfmt::Sprintf("/2010-04-01/Accounts/%s/IncomingPhoneNumbers.json", account);
}

errors::Res<httpclient::Response> twilioService::send(httpclient::Request request) {
    // request is this call's own copy, so the caller's object is not given the credentials.
    request.SetBasicAuth(cfg->Twilio.Account, cfg->Twilio.Token);
    auto res = httpclient::Do(request);
    if (res.err) diag::Println("Error Twilio: ", res.err);
    return res;
}

errors::Res<ListNumbers> twilioService::list(const std::string& url, const std::string& param, const std::string& to) {
    // No recipient means an empty list and no error, without a request.
    if (to.empty()) return {ListNumbers{}, nullptr};
    auto ac = AreaCode(to);
    if (ac.err) return {ListNumbers{}, ac.err};
    auto res = send(httpclient::Request{.Method = "GET", .URL = url + "?" + httpclient::Encode({{param, {ac.value}}})});
    if (res.err) return {ListNumbers{}, res.err};
    if (!Success(res.value)) return {ListNumbers{}, errors::New(res.value.Status)};
    // Only this one page is read; NextPageURI is not followed.
    ListNumbers out;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, out)) return {ListNumbers{}, err};
    return {std::move(out), nullptr};
}

errors::Res<ListNumbers> twilioService::GetAvaliableNumbers(const std::string& to) {
    return list(urlActualNumber, "PhoneNumber", to);
}

errors::Res<ListNumbers> twilioService::GetAvaliableNewNumbers(const std::string& to) {
    return list(urlNumber, "AreaCode", to);
}

errors::Res<Number> twilioService::SaveNewNumber(const Number& number) {
    auto ac = AreaCode(number.PhoneNumber);
    if (ac.err) return {Number{}, ac.err};
    httpclient::Request req{.Method = "POST", .URL = urlActualNumber};
    req.Form({{"AreaCode", {ac.value}},
              {"FriendlyName", {number.FriendlyName}},
              {"PhoneNumber", {number.PhoneNumber}},
              {"SmsApplicationSid", {cfg->Twilio.TwiMLSID}}});
    req.Set("Accept", "application/json");
    auto res = send(req);
    if (res.err) return {Number{}, res.err};
    if (!Success(res.value)) return {Number{}, errors::New(res.value.Status)};
    // Starts from the listed record so that fields absent from the reply keep their listed values.
    Number out = number;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, out)) return {Number{}, err};
    return {std::move(out), nullptr};
}

errors::Res<Number> twilioService::GetValidNumber(const std::string&, const std::string& to) {
    auto owned = GetAvaliableNumbers(to);
    if (owned.err) return {Number{}, owned.err};
    // Owned numbers come first, so nothing is bought while this list has an entry. An empty to
    // gives two empty lists and ends in the "No new number available" error.
    if (!owned.value.IncomingPhones.empty()) return {owned.value.IncomingPhones.front(), nullptr};
    auto available = GetAvaliableNewNumbers(to);
    if (available.err) return {Number{}, available.err};
    if (available.value.AvailableNumbers.empty()) return {Number{}, errors::New("No new number available")};
    auto bought = SaveNewNumber(available.value.AvailableNumbers.front());
    if (bought.err) {
        diag::Println("Error on GetValidNumber: ", bought.err);
        return {Number{}, bought.err};
    }
    return bought;
}

errors::Res<std::string> twilioService::GetNumber(const std::string& from, const std::string& to) {
    auto n = GetValidNumber(from, to);
    // from comes back only beside an error; on success the chosen number replaces it.
    if (n.err) return {from, n.err};
    return {n.value.PhoneNumber, nullptr};
}

errors::Err twilioService::SendSMS(const std::string& from, const std::string& to, const std::string& message) {
    // All three checks come before GetNumber, which may buy a number, so an incomplete message
    // costs nothing.
    if (from.empty()) return errors::New("TwilioService.SendSMS: from parameter is mandatory");
    if (to.empty()) return errors::New("TwilioService.SendSMS: to parameter is mandatory");
    if (message.empty()) return errors::New("TwilioService.SendSMS: message parameter is mandatory");
    auto sender = GetNumber(from, to);
    if (sender.err) return sender.err;
    httpclient::Request req{.Method = "POST", .URL = urlMessage};
    req.Form({{"Body", {message}}, {"From", {sender.value}}, {"To", {to}}});
    req.Set("Accept", "application/json");
    auto res = send(req);
    if (res.err) return res.err;
    if (!Success(res.value)) {
        diag::Println("Error on Twilio Response: ", res.value.Status);
        return errors::New(res.value.Status);
    }
    // The reply is decoded only to confirm that it is a JSON object or null; its content is
    // dropped. A body of [] gives an error with Value "array". The service has already answered
    // with a success status here, so an error from this point on does not mean the message was
    // refused.
    jsoncodec::Any reply;
    if (auto err = jsoncodec::Unmarshal(res.value.Body, reply)) return err;
    if (!reply.is_object() && !reply.is_null()) {
        auto err = std::make_shared<jsoncodec::UnmarshalTypeError>();
        err->Value = Kind(reply);
        err->Type = "object";
        return err;
    }
    return nullptr;
}

errors::Res<ProxyNumber> twilioService::GetProxyNumber(const std::string& to) {
    ProxyNumber out;
    // The key is the prefix and the number joined as given, such as "proxy+12125550123", so to
    // must be spelled as in the stored key. The record is returned beside any error, so check the
    // error first.
    auto err = cache->GetStruct("proxy" + to, out);
    return {std::move(out), err};
}

std::shared_ptr<Service> NewService(std::shared_ptr<service::Service> svc,
                                    std::shared_ptr<const entitymapping::Mapper> mapper,
                                    std::shared_ptr<const config::Config> cfg,
                                    std::shared_ptr<contract::CacheManager> cache) {
    auto out = std::make_shared<Service>();
    out->Twilio = std::make_shared<twilioService>(std::move(svc), std::move(mapper), std::move(cfg), std::move(cache));
    return out;
}

std::shared_ptr<Service> New(std::shared_ptr<service::Service> svc, std::shared_ptr<const entitymapping::Mapper> mapper,
                             std::shared_ptr<const config::Config> cfg, std::shared_ptr<contract::CacheManager> cache) {
    static std::once_flag once;
    static std::shared_ptr<Service> instance;
    // The arguments count on the first call only; later ones are ignored. Concurrent first callers
    // wait until instance is set, and if construction throws, the next call tries again.
    std::call_once(once, [&] { instance = NewService(std::move(svc), std::move(mapper), std::move(cfg), std::move(cache)); });
    return instance;
}

}  // namespace notificationservice
