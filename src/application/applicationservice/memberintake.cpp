// Member intake: the eligibility check and what follows from its answer.
//
// The member record is judged by the request validators of the HTTP layer, and the stored member
// by the rule for reaching a person of its access rules (the two calls of the application layer
// into it: pure functions that read nothing stored).
#include <mutex>
#include <random>
#include <string_view>

#include "application/applicationservice/userservice.h"
#include "application/third/eligibility/qarni/qarnimodel/x12.h"
#include "application/third/maps/maps.h"
#include "application/viewmodel/eligibility.h"
#include "application/viewmodel/x12.h"
#include "domain/domain.h"
#include "infra/crypto/crypto.h"
#include "infra/instant/zone.h"
#include "server/authorization/authorization.h"
#include "server/validation/validation.h"

namespace applicationservice {

std::string rangeIn(int64_t low, int64_t hi) {
    static std::mutex mu;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int64_t> pick(0, hi - low - 1);
    int64_t n;
    {
        std::lock_guard<std::mutex> lock(mu);
        n = pick(generator);
    }
    return std::to_string(low + n);
}

namespace {

using Result = errors::Res<viewmodel::User>;

Result fail(std::string message) { return {viewmodel::User{}, std::make_shared<viewmodel::ValidationError>(std::move(message))}; }

Result fail(const char* prefix, const errors::Err& err) { return fail(std::string(prefix) + errors::Text(err)); }

// Blanks at both ends: ASCII white space and the no-break space (U+00A0).
std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kNoBreak = "\xC2\xA0";
    auto ascii = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    for (;;) {
        if (!s.empty() && ascii(s.front())) {
            s.remove_prefix(1);
        } else if (s.starts_with(kNoBreak)) {
            s.remove_prefix(kNoBreak.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && ascii(s.back())) {
            s.remove_suffix(1);
        } else if (s.ends_with(kNoBreak)) {
            s.remove_suffix(kNoBreak.size());
        } else {
            break;
        }
    }
    return s;
}

// The pieces of a name between single blanks; two blanks in a row give an empty piece.
std::vector<std::string> splitName(const std::string& name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t blank = name.find(' ', start);
        out.push_back(name.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) return out;
        start = blank + 1;
    }
}

// "+1" in front of a number given as ten characters without it; anything else as it came.
std::string withCountryCode(const std::string& phone) {
    if (phone.size() == 10 && phone.find("+1") == std::string::npos) return "+1" + phone;
    return phone;
}

// Only what intake reads of the caller's member record: never its password, profiles,
// organisations, contacts, test flag or anything else that a stored user holds.
viewmodel::User requestedMember(const viewmodel::User& user) {
    viewmodel::User m;
    m.ID = user.ID;
    m.Member = user.Member;
    m.Name = user.Name;
    m.First = user.First;
    m.Last = user.Last;
    m.Email = user.Email;
    m.PhoneNumber = user.PhoneNumber;
    m.Gender = user.Gender;
    m.Type = user.Type;
    m.BirthDate = user.BirthDate;
    return m;
}

// The refusal of an e-mail address that another login holds, as a failed member record.
Result emailInUse() {
    const auto* entry = errors::As<errors::ValidationError>(domain::ErrEmailInUse());
    return {viewmodel::User{},
            std::make_shared<viewmodel::ValidationError>("Eligibility validation failed",
                                                         std::vector<errors::ValidationError>{*entry})};
}

bool ownsAddress(const entity::User& member, const std::string& addressUUID) {
    for (const auto& a : member.Addresses) {
        if (!a.UUID.empty() && a.UUID == addressUUID) return true;
    }
    return false;
}

}  // namespace

errors::Res<viewmodel::User> userService::CheckAndCreateMember(const viewmodel::User& user,
                                                              const viewmodel::ProviderResp& provider,
                                                              const viewmodel::User& authorUser) const {
    // 1. The member record.
    auto invalid = validation::ValidateEligibility(user);
    if (!invalid.empty()) {
        return {viewmodel::User{},
                std::make_shared<viewmodel::ValidationError>("Eligibility validation failed", std::move(invalid))};
    }

    // 2. Entities; the requested contact data is kept before the stored member replaces it.
    const entity::User requested = mapEntity->User.ToUserEntity(requestedMember(user));
    entity::User member = requested;
    const entity::User author = mapEntity->User.ToUserEntity(authorUser);
    entity::Provider prov = mapEntity->Provider.ToProviderRespEntity(provider);
    const std::string requestedEmail = member.Email;
    const std::string requestedPhone = member.PhoneNumber;

    // 3. The stored member, among members only, by UUID or else by subscriber id. A UUID that
    // names nobody makes a new member, unless a stored member holds the subscriber id: that one
    // is taken (a creation would take it over, grants included). A stored member out of the
    // caller's reach is not found for it, and not written either: the not-found error.
    const entity::UserReach reach = authorization::ReachOf(authorUser);
    auto reachable = [&](const entity::User& stored) -> errors::Res<bool> {
        if (reach.scope == entity::UserReach::Scope::Everyone) return {true, nullptr};
        auto within = svc->Users->GetByUUIDWithin(stored.UUID, "US", reach);
        if (within.err) return {false, within.err};
        return {!within.value.UUID.empty(), nullptr};
    };
    bool bySubscriberID = member.UUID.empty();
    if (!bySubscriberID) {
        auto found = svc->Users->GetByUUID(member.UUID, "US");
        if (found.err) return fail("Error finding user by UUID: ", found.err);
        member = std::move(found.value);
        bySubscriberID = member.UUID.empty() && !requested.Member.empty();
    }
    if (bySubscriberID) {
        auto found = svc->Users->GetByMemberID(requested.Member);
        if (found.err) return fail("Error finding user by Subscriber ID: ", found.err);
        member = std::move(found.value);
    }
    if (!member.UUID.empty()) {
        auto ok = reachable(member);
        if (ok.err) return fail("Error finding user by UUID: ", ok.err);
        if (!ok.value) return {viewmodel::User{}, errors::NewNotFoundError()};
    } else {
        member = requested;
    }

    // 4. The request.
    viewmodel::Eligibility request;
    request.TrackingID = rangeIn(1000000, 9999999);
    auto chicago = instant::Chicago();
    if (chicago.err) return fail("Error loading the time zone America/Chicago: ", chicago.err);
    request.ServiceInfo.DateOfService = chicago.value.Now();
    request.ServiceInfo.ServiceTypeCodes = {"30"};

    // 5. The provider, as the acting user may see it.
    if (!prov.InternalID.empty()) {
        auto found = svc->Provider->GetByNPI(prov.InternalID, author);
        if (found.err) return fail("Error finding provider by NPI: ", found.err);
        prov = std::move(found.value);
    } else if (!prov.ProviderUUID.empty()) {
        auto found = svc->Provider->GetByUUID(prov.ProviderUUID, author);
        if (found.err) return fail("Error finding provider by UUID: ", found.err);
        prov = std::move(found.value);
    }
    if (!prov.InternalID.empty()) {
        request.Provider.ProviderNPI = prov.InternalID;
        request.Provider.ProviderName = prov.OrganizatioName;
    } else {
        request.Provider.ProviderNPI = cfg->Eligibility.DefaultNPI;
        request.Provider.ProviderName = cfg->Eligibility.DefaultProviderName;
    }

    // 6. The plan of the subscriber id's alpha prefix.
    if (member.Member.size() < 3) return fail("Error finding Plan: the subscriber id has fewer than three characters");
    auto plan = svc->Plans->GetByAlphaPrefix(member.Member.substr(0, 3));
    if (plan.err) return fail("Error finding Plan: ", plan.err);
    request.Payer.PayerID = std::to_string(plan.value.PayerID);
    request.Payer.PayerName = plan.value.PayerName;

    // 7. The subscriber: first and second piece of the name.
    auto names = splitName(member.Name);
    if (names.size() < 2) return fail("Error reading the member's name: it has no last name");
    request.Subscriber.SubscriberID = member.Member;
    request.Subscriber.PatientType = member.Type;
    request.Subscriber.Name.First = names[0];
    request.Subscriber.Name.Last = names[1];
    request.Subscriber.DemographicInfo.DateOfBirth = member.BirthDate;
    request.Subscriber.DemographicInfo.Gender = member.Gender;

    // 8. The exchange.
    auto answer = qarni->ZRQ->CheckEligibility(request);
    if (answer.err) return fail("Error checking eligibility: ", answer.err);
    if (!answer.value.QueryResult.QueryResultSummary.BenefitsFound) return fail("No benefits found for the member");

    // 9. The home address of the 271, on the path of first entries.
    auto read = qarnimodel::Read271(answer.value.QueryResult.HIPPA271.T271);
    if (read.err) return fail("Error unmarshaling 271 response: ", read.err);
    const viewmodel::Interchange271 x12 = qarnimodel::ToViewModel(read.value);
    const auto& source = x12.Division.HealthCareEligibilityResponse.LoopHL0030;
    if (source.empty()) return fail("Error reading 271 response: it has no Loop_HL_0030");
    const auto& receiver = source.front().HL_0460;
    if (receiver.empty()) return fail("Error reading 271 response: it has no Loop_HL_0460");
    const auto& subscriber = receiver.front().HL_0890;
    if (subscriber.empty()) return fail("Error reading 271 response: it has no Loop_HL_0890");
    const auto& subscriberName = subscriber.front().NM1_0920;
    if (subscriberName.empty()) return fail("Error reading 271 response: it has no Loop_NM1_0920");
    const viewmodel::N3 street = subscriberName.front().N3_0950;
    const viewmodel::N4 place = subscriberName.front().N4_0960;

    // 10. The zip code takes part in the programme.
    std::string zip(trimSpace(place.N403));
    if (zip.size() > 5) zip.resize(5);
    if (!cfg->App.DisableZipValidation) {
        auto participating = svc->Zipcodes->GetByParticipatingZipcode(zip);
        if (participating.err) {
            return fail("Member's Home zipcode, " + zip + ", is not currently eligible for participation in this program");
        }
    }

    // 11. The member's login data, or the new member.
    // The stored member's grants, organisations and password stay; a new member holds "US" alone,
    // in the acting user's organisation at most, with a password of its own that nobody knows (a
    // reset sets one).
    if (member.ID != 0) {
        if (!requestedEmail.empty() && requestedEmail != member.Email) member.Email = requestedEmail;
        const std::string phone = withCountryCode(requestedPhone);
        if (phone.size() == 12 && phone.find("+1") != std::string::npos) member.PhoneNumber = phone;
        if (auto err = svc->Users->UpdateLogin(member)) {
            if (domain::IsEmailInUse(err)) return emailInUse();
            return fail("Error updating login data: ", err);
        }
    } else {
        auto profile = svc->Profile->GetByKey("US");
        if (profile.err) return fail("Error getting user profile: ", profile.err);
        member.Profiles = {std::move(profile.value)};
        member.Organizations.clear();
        // Taken in by a clinic (its staff or visit reporters), the member is granted there, so that
        // it stays within the clinic's reach: its next intake, its details, its first visit.
        if (reach.scope == entity::UserReach::Scope::Organization) {
            auto org = svc->Organization->GetByUUID(reach.OrganizationUUID, author);
            if (org.err && !domain::IsNoRows(org.err)) return fail("Error creating user: ", org.err);
            if (!org.err && org.value.ID != 0) member.Organizations = {std::move(org.value)};
        }
        auto secret = crypto::RandomToken(32);
        if (secret.err) return fail("Error creating user: ", secret.err);
        member.Pass = std::move(secret.value);
        member.PhoneNumber = withCountryCode(member.PhoneNumber);
        member.Test = false;
        auto created = svc->Users->Create(member);
        if (created.err) {
            if (domain::IsEmailInUse(created.err)) return emailInUse();
            return fail("Error creating user: ", created.err);
        }
        member = std::move(created.value);
    }

    // 12. The home address.
    entity::Address home;
    home.AddressType = {.ID = 0, .Key = "home", .Name = "Home"};
    home.Origin = {.ID = 0, .Key = "provider", .Name = "Provider"};
    home.Name = street.N301 + ", " + place.N401;
    home.Address = street.N301 + ", " + place.N401 + " (" + zip + ")";
    home.User = member;
    home.CreatedUser = author;

    // 13-14. Its location; none found leaves 0, 0.
    auto client = maps::Client::FromConfig(*cfg);
    if (client.err) return fail("Error instanciating google maps: ", client.err);
    auto located = client.value->Geocode(home.Address + " " + place.N402 + ", " + zip);
    if (located.err) return fail("Error getting geocode info: ", located.err);
    if (!located.value.empty()) {
        home.Latitude = located.value.front().Geometry.Location.Lat;
        home.Longitude = located.value.front().Geometry.Location.Lng;
    }

    // 15. The old home addresses the caller lists, as far as they are the member's own.
    for (const auto& listed : user.Addresses) {
        if (listed.AddressType != "home" || !ownsAddress(member, listed.UUID)) continue;
        if (auto err = svc->Users->RemoveAddress(listed.UUID)) return fail("Error removing old address: ", err);
    }

    // 16-17. The new one.
    auto saved = svc->Users->SaveAddress(home);
    if (saved.err) return fail("Error saving new address: ", saved.err);
    member.Addresses.push_back(std::move(saved.value));
    return {mapEntity->User.ToUserModel(member), nullptr};
}

}  // namespace applicationservice
