/*
 * Registers a visit reporter from a single request that needs no signed-in user. The handler first
 * reduces the request to the fields a newcomer may set, then decodes, validates and checks it, so
 * that refusals for bad input come before anything is written. It next finds the provider's
 * organisation or creates it, attaches it with a fixed profile to the user, and stores the user in
 * the system user's name. The e-mail and SMS follow the stored user, and their failure is only
 * logged. The controller itself holds just shared settings and services, so one instance serves
 * all requests.
 */
#include "server/router/selfregisterroute/selfregisterroute.h"

#include <vector>

#include "domain/domain.h"
#include "domain/entity/entity.h"
#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/providerimport.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/validation/validation.h"
#include "server/web/binder.h"
#include "server/web/engine.h"

namespace selfregisterroute {

namespace {

using routeutils::HandleAPIError;

// Shared by the e-mail and the SMS; each adds the login and reset addresses in its own layout.
constexpr const char* kGreeting = "You have registered as a Visit Reporter for KWV ZELK.";
constexpr const char* kRefused = "Self registration failed";

// The six blanks are spelled out, so the result depends on no locale and a negative char needs no
// cast, as it would with std::isspace.
bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The portal's base address without its final "/".
std::string portalAddress(const config::Config& cfg) {
    std::string url = cfg.Notification.PortalURL;
    // back() needs a non-empty string, hence the first test; an unset address stays empty. One "/"
    // is dropped at most.
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Sends the message to its recipient and, only when that worked, its copy to the monitoring
// recipient. The result is the recipient's own: a failed copy is printed by the sender only.
errors::Err sendWithCopy(const applicationservice::notificationService& notes, viewmodel::Notification n,
                         const std::string& copyTo) {
    auto sent = notes.SendNotificationWithoutWritingToDatabase(n, false);
    if (sent.err) return sent.err;
    if (!copyTo.empty()) {
        // n is this function's own copy, so the new recipient does not reach the caller, whose log
        // line still names the first one.
        n.To = copyTo;
        notes.SendNotificationWithoutWritingToDatabase(n, false);
    }
    return nullptr;
}

// Only what a new visit reporter may set of itself reaches the user creation: the identity of
// any stored user (its UUID, subscriber id, type, test flag, contacts and addresses) is cleared,
// so that a registration never takes over or reveals an existing row.
void keepOwnData(viewmodel::User& user) {
    user.ID.clear();
    user.Member.reset();
    user.Type.reset();
    user.Test = false;
    user.Contacts.clear();
    user.Addresses.clear();
}

}  // namespace

// Compares with the character range itself, so signs, letters and the bytes of non-ASCII digits
// all drop out. Text without digits gives an empty string.
std::string removeNonNumberChars(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') out += ch;
    }
    return out;
}

// " +1 (773) 555-0100 " is trimmed, loses "+1" and ends as "7735550100". A leading 1 without its
// "+" is kept: "17735550100" stays as it is.
std::string cleanPhoneNumber(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    std::string s(text);
    // Must run before the digits are filtered: once the "+" is gone, the country code's 1 looks
    // like any other digit. The search goes on from the place of the last removal.
    for (size_t at = s.find("+1"); at != std::string::npos; at = s.find("+1", at)) s.erase(at, 2);
    std::string digits = removeNonNumberChars(s);
    // Keeps the first 12 digits and drops the rest without an error.
    if (digits.size() > 12) digits.resize(12);
    return digits;
}

// The order of the steps matters: each refusal returns at once, and the organisation is the first
// thing written, followed by the user. Once the user is stored the answer is 200, whatever happens
// to the messages.
errors::Err controller::handle(web::Context& c) const {
    viewmodel::User user;
    if (auto err = web::Bind(c, user)) return HandleAPIError(c, err);
    // Comes directly after binding, so that no later step sees an identity that the request
    // brought along.
    keepOwnData(user);
    // A missing number becomes an empty string here, and the validation below judges the cleaned
    // form, the same one that is stored.
    user.PhoneNumber = cleanPhoneNumber(user.PhoneNumber.value_or(""));

    // Loaded up front because the provider lookup, the organisation and the user creation all act
    // in this user's name; without it nothing can go on.
    auto system = svc->Users->GetByUUID(cfg->App.SystemUserUUID, "");
    if (system.err) return HandleAPIError(c, system.err);

    auto pass = crypto::DecodeBase64(user.Pass);
    if (pass.err) return routeutils::ResponseAPIValidationError(c, "Invalid password");
    // From here on Pass holds the decoded text, so the validation sees the password itself and not
    // its Base64 form.
    user.Pass = std::move(pass.value);

    auto problems = validation::ValidateSelfregistration(user);
    if (!problems.empty()) {
        return routeutils::ResponseAPICustomValidationError(c, kRefused, routeutils::ValidationListJSON(problems));
    }
    // Replaces Name only when both parts are there, so a lone first or last name never produces a
    // name with a stray blank.
    if (!user.First.empty() && !user.Last.empty()) user.Name = user.First + " " + user.Last;

    // An address names one login: one already held is refused before anything is written (the
    // creation checks it once more, in one step with its write).
    errors::Err answer;
    auto holders = svc->Users->CountLoginsWithEmail(user.Email.value_or(""));
    if (holders.err) return HandleAPIError(c, holders.err);
    // AnswerEmailInUse fills answer and returns true when it has written the response; only then
    // does the handler stop here.
    if (holders.value > 0 && routeutils::AnswerEmailInUse(c, domain::ErrEmailInUse(), kRefused, answer)) return answer;

    // The validation has made sure that the provider is there.
    const viewmodel::ProviderResp office = *user.Provider;
    auto provider = svc->Provider->GetByNPI(office.InternalID, system.value);
    if (provider.err) {
        diag::Println("Error to create organization", errors::Text(provider.err));
        return HandleAPIError(c, provider.err);
    }

    viewmodel::Organization org;
    // An empty ProviderUUID without an error is taken as a provider not yet known, which gets a
    // new organisation. A known one lends its existing organisation, so a second reporter of the
    // same office joins the first.
    if (!provider.value.ProviderUUID.empty()) {
        org = provider.value.Organization;
    } else {
        viewmodel::ProviderResponse record;
        // Makes a list of exactly one group, which the front() on the next line relies on.
        record.FivePartKeyGroups.emplace(1);
        record.FivePartKeyGroups->front().ProviderNum = office.InternalID;
        record.OrgName = office.OrganizatioName;
        // The organisation keeps the provider record as generic JSON in Reference, so the typed
        // record is converted first.
        auto reference = jsoncodec::ToAny(record);
        if (reference.err) return HandleAPIError(c, reference.err);
        viewmodel::Organization fresh;
        fresh.Type.Name = "Provider";
        fresh.Type.Key = "provider";
        fresh.Name = office.OrganizatioName;
        fresh.Author = system.value;
        fresh.LastEditor = system.value;
        fresh.Reference = std::move(reference.value);
        auto created = svc->Organization->AddOrganization(fresh, system.value);
        if (created.err) return HandleAPIError(c, created.err);
        // A creation that reports no error but brings no UUID is refused too, since the user would
        // otherwise be tied to an organisation without identity.
        if (created.value.UUID.empty()) return routeutils::ResponseAPIValidationError(c, "Error to create organization");
        org = std::move(created.value);
    }

    viewmodel::Profile reporter;
    reporter.Name = "Visit Reporter";
    reporter.Key = entity::kProfileVIRPT;
    reporter.Organization = org;
    // Both lists are assigned anew, not extended: organisations or profiles sent with the request
    // are lost here, which is why keepOwnData need not clear them.
    user.Organizations = {org};
    user.Profiles = {reporter};

    auto stored = svc->Users->Create(user, system.value);
    if (stored.err) {
        diag::Println("Error to create user", errors::Text(stored.err));
        // Catches an address that was taken between the count above and this write; other errors
        // get the general answer.
        if (routeutils::AnswerEmailInUse(c, stored.err, kRefused, answer)) return answer;
        return HandleAPIError(c, stored.err);
    }
    const viewmodel::User& created = stored.value;
    const std::string portal = portalAddress(*cfg);
    // Built from the setting as it stands, so the "/" before "forgot" comes from the setting and
    // not from portal.
    const std::string reset = cfg->Notification.PortalURL + "forgot";

    viewmodel::Notification email;
    email.Type = "email";
    email.Subject = "Registration sucessful";
    email.Message = std::string(kGreeting) + "\nLogin: " + portal + "\nReset PW: " + reset;
    email.From = cfg->Email.Sender;
    email.To = created.Email.value_or("");
    // The result is an error, so the branch runs on failure. The user is already stored, hence a
    // warning and no error answer.
    if (sendWithCopy(*svc->Notification, email, cfg->Notification.CopyEmail)) {
        c.GetEngine().logger->Log(web::Level::Warn,
                                  "Application Error: Could not send email notification to user email : " + email.To);
    }

    viewmodel::Notification sms;
    sms.Type = "sms";
    sms.Message = std::string(kGreeting) + " Login: " + portal + "  Reset PW: " + reset;
    sms.To = created.PhoneNumber.value_or("");
    if (sendWithCopy(*svc->Notification, sms, cfg->Notification.CopyPhone)) {
        c.GetEngine().logger->Log(web::Level::Warn,
                                  "Application Error: Could not send sms notification to user mobile : " + sms.To);
    }

    return routeutils::ResponseAPIOKValue(c, created);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    // The local static is set up once, even with concurrent first calls; the arguments of later
    // calls are ignored.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    // The lambda holds its own shared_ptr, so the controller lives as long as the handler table
    // needs it.
    handlers["selfregisterroute.handle"] = [ctl](web::Context& c) { return ctl->handle(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace selfregisterroute
