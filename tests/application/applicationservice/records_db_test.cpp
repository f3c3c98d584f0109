// Visit, provider, organisation and password-reset use cases over the real storage layer.
#include <gtest/gtest.h>

#include "application/applicationservice/usecases_fixture.h"
#include "domain/domain.h"
#include "infra/diag/diag.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace applicationservice {
namespace {

// ---- visits ----

class VisitUseCaseTest : public UseCaseDBTest {
protected:
    // The pickup starts with a recognisable value, so a test can tell whether Save replaced it by
    // a home address or kept it. The staff user is the creator, the member is the traveller.
    viewmodel::Visit visit(std::vector<viewmodel::Address> addresses) {
        viewmodel::Visit v;
        v.User.ID = member.uuid;
        v.User.Addresses = std::move(addresses);
        v.CreatedUser = staffView();
        v.Provider.ProviderUUID = provA.uuid;
        v.VisitDatetime = instant::Time::FromCivil(2026, 3, 1, 16, 0, 0);
        v.PickupDatetime = instant::Time::FromCivil(2026, 3, 1, 15, 15, 0);
        v.TripType.Key = "roundtrip";
        v.Pickup.ID = "as-requested";
        v.Pickup.Name = "Requested pickup";
        return v;
    }
    // Sets only UUID and type. A name or coordinate in the saved visit must therefore have come
    // from the stored address, not from the request.
    static viewmodel::Address address(const std::string& uuid, const std::string& type) {
        viewmodel::Address a;
        a.UUID = uuid;
        a.AddressType = type;
        return a;
    }
};

TEST_F(VisitUseCaseTest, PickupIsTheLastHomeAddressAndTheProviderIsResolved) {
    // The three rows differ in name and coordinates, so the pickup can be traced to exactly one of
    // them.
    const Row first = seedAddress(member, "home", "First home", "", 41.1, -87.1);
    const Row work = seedAddress(member, "work", "Office", "", 41.2, -87.2);
    const Row second = seedAddress(member, "home", "Second home", "", 41.3, -87.3);
    // The last "home" entry wins: the second replaces the first, and the later "work" is ignored.
    // The final entry names no stored address, yet saving succeeds, because "Home" with a capital
    // letter does not count as a home address and is not looked up.
    auto saved = app->Visits->Save(visit({address(first.uuid, "home"), address(second.uuid, "home"),
                                          address(work.uuid, "work"), address(uuid::New(), "Home")}));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    EXPECT_EQ(saved.value.PickupAddressID, second.id);
    EXPECT_EQ(saved.value.Pickup.ID, second.uuid);
    EXPECT_EQ(saved.value.Pickup.Name, "Second home");
    EXPECT_DOUBLE_EQ(saved.value.Pickup.Latitude, 41.3);
    EXPECT_EQ(saved.value.Provider.ProviderUUID, provA.uuid);
    // The row is read back as well, since the returned value alone would not show that the
    // resolved ids were stored.
    EXPECT_EQ(count("SELECT pickup_address_id FROM tab_visit WHERE visit_uuid = ?", {saved.value.UUID}), second.id);
    EXPECT_EQ(count("SELECT provider_id FROM tab_visit WHERE visit_uuid = ?", {saved.value.UUID}), provA.id);
}

TEST_F(VisitUseCaseTest, WithoutAHomeAddressThePickupStaysAsRequested) {
    auto saved = app->Visits->Save(visit({}));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    // With no address to resolve, the requested pickup ID is stored untouched and its absence from
    // the address table is no error.
    EXPECT_EQ(text("SELECT pickup_id FROM tab_visit WHERE visit_uuid = ?", {saved.value.UUID}), "as-requested");
}

TEST_F(VisitUseCaseTest, AnUnknownHomeAddressIsTheNoRowsErrorAsItCameAndStoresNothing) {
    // A new UUID that no seeded address has, so the lookup finds no row.
    const std::string missing = uuid::New();
    diag::Capture out;
    auto saved = app->Visits->Save(visit({address(missing, "home")}));
    EXPECT_TRUE(domain::IsNoRows(saved.err)) << errors::Text(saved.err);
    // Not wrapped by the use case: the error names the repository, not the application service.
    EXPECT_EQ(errors::Text(saved.err).find("applicationservice"), std::string::npos) << errors::Text(saved.err);
    auto lines = out.Lines();
    // The UUID is logged before the lookup and the error after it, which gives exactly two lines
    // in this order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Application Visit: Address UUID:  " + missing);
    EXPECT_EQ(lines[1].rfind("Application Visit: Address Error:  ", 0), 0u) << lines[1];
    // The address is resolved before the visit is written, so a failure there leaves the table
    // empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_visit"), 0);
}

TEST_F(VisitUseCaseTest, ReadsTheVisitWithItsMemberAndProvider) {
    auto saved = app->Visits->Save(visit({}));
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    auto got = app->Visits->GetByUUID(saved.value.UUID, staffView());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    // The request carried only the member's UUID; the name checked next is filled in from storage.
    EXPECT_EQ(got.value.User.ID, member.uuid);
    EXPECT_EQ(got.value.User.Name, "Mary Member");
    EXPECT_EQ(got.value.Provider.ProviderUUID, provA.uuid);
    EXPECT_EQ(got.value.Provider.Organization.UUID, provA.org.uuid);

    auto all = app->Visits->GetAll(staffView());
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    EXPECT_EQ(all.value.size(), 1u);

    // The member loses the member profile: the visit comes back with an empty member.
    exec("UPDATE tab_profile_login SET profile_id = (SELECT profile_id FROM tab_profile WHERE `key` = 'SP') "
         "WHERE login_id = (SELECT login_id FROM tab_login WHERE user_id = ?)",
         {member.id});
    // The same visit is read again with the same staff view. Losing the profile is no error, so a
    // caller has to test for an empty member ID.
    got = app->Visits->GetByUUID(saved.value.UUID, staffView());
    ASSERT_EQ(got.err, nullptr) << errors::Text(got.err);
    EXPECT_TRUE(got.value.User.ID.empty());

    // Opened only now, so the lines of the earlier successful reads cannot mix with those of the
    // failing one.
    diag::Capture out;
    auto missing = app->Visits->GetByUUID(uuid::New(), staffView());
    EXPECT_TRUE(domain::IsNoRows(missing.err));
    // A failed read is wrapped by the use case and still recognised as no rows, while the failed
    // address lookup in Save is passed on as it came.
    EXPECT_NE(errors::As<errors::ErrorWrapper>(missing.err), nullptr);
    ASSERT_FALSE(out.Lines().empty());
    EXPECT_EQ(out.Lines().back().rfind("Visit Application: Error getting visit:  ", 0), 0u) << out.Lines().back();
}

// ---- providers ----

class ProviderUseCaseTest : public UseCaseDBTest {};

TEST_F(ProviderUseCaseTest, FindsProvidersByUUIDNPIAndOrganization) {
    auto byUUID = app->Provider->GetByUUID(provA.uuid, staffView());
    ASSERT_EQ(byUUID.err, nullptr) << errors::Text(byUUID.err);
    // InternalID holds the value that GetByNPI searches by, as the next lookup shows.
    EXPECT_EQ(byUUID.value.InternalID, "NPI-A");
    EXPECT_EQ(byUUID.value.Organization.UUID, provA.org.uuid);

    auto byNPI = app->Provider->GetByNPI("NPI-A", staffView());
    ASSERT_EQ(byNPI.err, nullptr) << errors::Text(byNPI.err);
    EXPECT_EQ(byNPI.value.ProviderUUID, provA.uuid);

    // An unknown NPI is not an error: the caller gets an empty provider and has to check
    // ProviderUUID. GetByOrganization differs and reports an organisation without a provider as an
    // error.
    auto unknown = app->Provider->GetByNPI("NPI-NONE", staffView());
    EXPECT_EQ(unknown.err, nullptr) << errors::Text(unknown.err);
    EXPECT_TRUE(unknown.value.ProviderUUID.empty());

    auto byOrg = app->Provider->GetByOrganization(provA.org.uuid, staffView());
    ASSERT_EQ(byOrg.err, nullptr) << errors::Text(byOrg.err);
    EXPECT_EQ(byOrg.value.ProviderUUID, provA.uuid);

    // The organisation exists but is not a provider's, so this reaches the type check and not a
    // missing row.
    auto notProvider = app->Provider->GetByOrganization(qarna.uuid, staffView());
    EXPECT_EQ(errors::Text(notProvider.err), "invalid organization");
    EXPECT_TRUE(notProvider.value.ProviderUUID.empty());
}

TEST_F(ProviderUseCaseTest, SavesDirectoryRecordsAndAnEmptyListStoresNothing) {
    // An empty list is a valid call that returns an empty list, not an error.
    auto none = app->Provider->Save({}, staffView());
    ASSERT_EQ(none.err, nullptr) << errors::Text(none.err);
    EXPECT_TRUE(none.value.empty());

    dirxmodel::ProviderResponse record;
    record.MukID = "MUK-NEW";
    record.ProviderName = "New Clinic";
    // The key groups are optional, so the list is created here with one empty group; front() below
    // needs that element to exist.
    record.FivePartKeyGroups = std::vector<viewmodel::PartKeyGroup>{{}};
    // This number ends up in provider_internal_id, the column counted at the end of the test.
    record.FivePartKeyGroups->front().ProviderNum = "NPI-NEW";
    record.FivePartKeyGroups->front().PlanCode = "PLAN-1";
    auto saved = app->Provider->Save({record}, staffView());
    ASSERT_EQ(saved.err, nullptr) << errors::Text(saved.err);
    ASSERT_EQ(saved.value.size(), 1u);
    EXPECT_EQ(saved.value[0].MukID, "MUK-NEW");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_internal_id = 'NPI-NEW'"), 1);
}

// ---- organisations ----

class OrganizationUseCaseTest : public UseCaseDBTest {
protected:
    // The reference is the raw directory record as JSON. Left out, it is JSON null, which means
    // there is nothing to import.
    viewmodel::Organization organization(const std::string& type, jsoncodec::Any reference = nullptr) {
        viewmodel::Organization o;
        o.Name = "Lakeside Clinic";
        o.Type.Key = type;
        o.Author.ID = staff.uuid;
        o.Reference = std::move(reference);
        return o;
    }
    static jsoncodec::Any directoryRecord() {
        // Latitude and longitude are strings with a sign, as the import expects; a JSON number
        // there fails the conversion. Each call parses a new object, so a test can alter its
        // record without touching another's.
        return jsoncodec::Any::parse(R"({
            "mukId": "MUK-L", "providerName": "Lakeside Clinic",
            "fivePartKeyGroups": [{"providerNum": "NPI-L", "planCode": "PLAN-1"}],
            "streetName_1": "5 Shore Dr", "streetName_2": "", "cityName": "Chicago", "state": "IL",
            "zipCode": "60601-1234", "latitude": "+41.88", "longitude": "-87.62",
            "phoneNumber": "312-555-0100"})");
    }
};

TEST_F(OrganizationUseCaseTest, AProviderOrganizationImportsItsDirectoryRecord) {
    auto added = app->Organization->AddOrganization(organization("provider", directoryRecord()), staffView());
    // AddOrganization also returns a null error when it fails, so the UUID check that follows is
    // the one that proves success.
    ASSERT_EQ(added.err, nullptr);
    ASSERT_FALSE(added.value.UUID.empty());
    // The row ID of the imported provider, which the organisation must carry as its reference.
    const int64_t providerID = count("SELECT provider_id FROM tab_provider WHERE provider_muk_id = 'MUK-L'");
    EXPECT_EQ(count("SELECT organization_reference_id FROM tab_organization WHERE organization_uuid = ?",
                    {added.value.UUID}),
              providerID);
    // The two blanks before the dash come from the empty second street line between its
    // separators. The ZIP code is cut to its first part: "60601-1234" becomes "60601".
    EXPECT_EQ(text("SELECT a.address FROM tab_organization_address a JOIN tab_organization o "
                   "ON o.organization_id = a.organization_id WHERE o.organization_uuid = ?",
                   {added.value.UUID}),
              "5 Shore Dr  - Chicago, IL (60601)");
    EXPECT_EQ(text("SELECT a.name FROM tab_organization_address a JOIN tab_organization o "
                   "ON o.organization_id = a.organization_id WHERE o.organization_uuid = ?",
                   {added.value.UUID}),
              "Main Address");
    // The dashes are removed and +1 is put in front: "312-555-0100" is stored as "+13125550100".
    EXPECT_EQ(text("SELECT c.contact FROM tab_organization_contact c JOIN tab_organization o "
                   "ON o.organization_id = c.organization_id WHERE o.organization_uuid = ?",
                   {added.value.UUID}),
              "+13125550100");

    // Found again through its organisation.
    auto provider = app->Provider->GetByOrganization(added.value.UUID, staffView());
    ASSERT_EQ(provider.err, nullptr) << errors::Text(provider.err);
    EXPECT_EQ(provider.value.MukID, "MUK-L");
}

TEST_F(OrganizationUseCaseTest, DirectoryRecordsWithoutPlaceOrPhoneAddNothingForThem) {
    // Each case overwrites one key of a complete record. The two counts are the address and
    // contact rows expected afterwards, so a case shows that losing one does not lose the other.
    struct Case {
        const char* name;
        const char* key;
        jsoncodec::Any value;
        int64_t addresses, contacts;
    };
    // A latitude of 0, text or NaN counts as having no place, and so does a missing street. None
    // of them stops the organisation from being stored.
    const std::vector<Case> cases = {
        {"latitude 0", "latitude", "0", 0, 1},
        {"latitude not a number", "latitude", "north", 0, 1},
        {"latitude NaN", "latitude", "NaN", 0, 1},
        {"no street", "streetName_1", "", 0, 1},
        {"no phone", "phoneNumber", "", 1, 0},
        {"phone with blanks", "phoneNumber", "(312) 555 0100", 1, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto record = directoryRecord();
        record[c.key] = c.value;
        // Every case gets its own identifiers, so no case meets a provider stored by an earlier
        // one. Both use the same number, as n is raised only in the second statement: the first
        // case has MUK-0 and NPI-0.
        record["mukId"] = "MUK-" + std::to_string(n);
        record["fivePartKeyGroups"][0]["providerNum"] = "NPI-" + std::to_string(n++);
        auto added = app->Organization->AddOrganization(organization("provider", record), staffView());
        ASSERT_FALSE(added.value.UUID.empty()) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address a JOIN tab_organization o "
                        "ON o.organization_id = a.organization_id WHERE o.organization_uuid = ?",
                        {added.value.UUID}),
                  c.addresses)
            << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_contact c JOIN tab_organization o "
                        "ON o.organization_id = c.organization_id WHERE o.organization_uuid = ?",
                        {added.value.UUID}),
                  c.contacts)
            << c.name;
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not text.
        if (std::string(c.name) == "phone with blanks") {
            // Blanks and brackets are kept, unlike dashes, so the stored contact is the input with
            // +1 in front.
            EXPECT_EQ(text("SELECT c.contact FROM tab_organization_contact c JOIN tab_organization o "
                           "ON o.organization_id = c.organization_id WHERE o.organization_uuid = ?",
                           {added.value.UUID}),
                      "+1(312) 555 0100");
        }
    }
}

TEST_F(OrganizationUseCaseTest, WithoutReferenceOrOfAnotherTypeNoProviderIsStored) {
    // An import needs both the type "provider" and a reference. Each of the two organisations has
    // only one of them.
    for (auto o : {organization("provider"), organization("plan", directoryRecord())}) {
        auto added = app->Organization->AddOrganization(o, staffView());
        ASSERT_FALSE(added.value.UUID.empty());
        EXPECT_EQ(count("SELECT organization_reference_id FROM tab_organization WHERE organization_uuid = ?",
                        {added.value.UUID}),
                  0);
    }
    // Counted over the whole table, so a provider stored without being linked would show up too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_provider WHERE provider_muk_id = 'MUK-L'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization_address"), 0);
}

TEST_F(OrganizationUseCaseTest, FailuresGiveTheEmptyOrganizationAndNoError) {
    // The same latitude as in the full record, but as a JSON number instead of a string, which the
    // conversion refuses.
    auto numericLatitude = directoryRecord();
    numericLatitude["latitude"] = 41.88;
    auto noKeyGroups = directoryRecord();
    // The record still converts without its key groups, but saving it yields no provider, so the
    // failure comes one step later.
    noKeyGroups.erase("fivePartKeyGroups");
    struct Case {
        const char* name;
        viewmodel::Organization org;
        const char* line;
    };
    // Ordered by the step that fails: converting the record, saving the provider, saving the
    // organisation. The expected text is the start of the last log line.
    const std::vector<Case> cases = {
        {"latitude as a number", organization("provider", numericLatitude), "Error to convert provider "},
        {"provider stores nothing", organization("provider", noKeyGroups), "Error to save provider "},
        {"unknown type", organization("no-such-type"), "Error to save organization on DB "},
    };
    // Compared as a difference because the fixture already holds organisations of its own.
    const int64_t before = count("SELECT COUNT(*) FROM tab_organization");
    for (const auto& c : cases) {
        // A capture per case keeps the last line from being one an earlier case logged.
        diag::Capture out;
        auto added = app->Organization->AddOrganization(c.org, staffView());
        // The failure shows only in the empty UUID and the log, so a caller that tests just the
        // error would take it for success.
        EXPECT_EQ(added.err, nullptr) << c.name;
        EXPECT_TRUE(added.value.UUID.empty()) << c.name;
        ASSERT_FALSE(out.Lines().empty()) << c.name;
        EXPECT_EQ(out.Lines().back().rfind(c.line, 0), 0u) << c.name << ": " << out.Lines().back();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tab_organization"), before);
}

TEST_F(OrganizationUseCaseTest, SetsAndClearsTheParentAndRefusesUnknownOnes) {
    // Seeded as a second organisation without any link, so the parent found on the child can only
    // come from the call below.
    const Row parent = seedOrg("Health Group", "provider", 0, 0);
    auto linked = app->Organization->SetParentOrganization(provA.org.uuid, parent.uuid, staffView());
    ASSERT_EQ(linked.err, nullptr) << errors::Text(linked.err);
    // Parent is optional, so it has to be checked before it is dereferenced.
    ASSERT_TRUE(linked.value.Parent.has_value());
    EXPECT_EQ(linked.value.Parent->UUID, parent.uuid);

    // A parent or child UUID that names no organisation is not found and changes nothing.
    for (auto [child, parentUUID] : {std::pair{provA.org.uuid, uuid::New()}, std::pair{uuid::New(), parent.uuid}}) {
        // The first pair has a valid child and an unknown parent, the second an unknown child and
        // a valid parent, so each lookup is tested on its own.
        auto refused = app->Organization->SetParentOrganization(child, parentUUID, staffView());
        EXPECT_TRUE(domain::IsNoRows(refused.err)) << errors::Text(refused.err);
        EXPECT_TRUE(refused.value.UUID.empty());
    }
    // The link made by the first call must still stand after both refusals.
    EXPECT_EQ(count("SELECT organization_parent_id FROM tab_organization WHERE organization_uuid = ?",
                    {provA.org.uuid}),
              parent.id);

    // An empty parent UUID means detach, which is different from a UUID that names no organisation
    // and is refused.
    auto detached = app->Organization->SetParentOrganization(provA.org.uuid, "", staffView());
    ASSERT_EQ(detached.err, nullptr) << errors::Text(detached.err);
    EXPECT_FALSE(detached.value.Parent.has_value());
    // IFNULL makes a cleared parent read as 0 whether the column holds NULL or 0.
    EXPECT_EQ(count("SELECT IFNULL(organization_parent_id, 0) FROM tab_organization WHERE organization_uuid = ?",
                    {provA.org.uuid}),
              0);
}

TEST_F(OrganizationUseCaseTest, AddressesAndContactsTakeTheirAuthor) {
    viewmodel::OrganizationAddress a;
    a.Name = "Side door";
    a.Address = "7 Shore Dr";
    a.Latitude = 41.8;
    a.Longitude = -87.6;
    // The author is given by UUID and stored as the numeric user ID, which the query below
    // compares.
    a.CreatedUser.ID = staff.uuid;
    auto stored = app->Organization->SetOrganizationAddress(provA.org.uuid, a, staffView());
    ASSERT_EQ(stored.err, nullptr) << errors::Text(stored.err);
    ASSERT_FALSE(stored.value.UUID.empty());
    EXPECT_EQ(count("SELECT created_user_id FROM tab_organization_address WHERE organization_address_uuid = ?",
                    {stored.value.UUID}),
              staff.id);

    // Only the address UUID and the updating user are set, which is enough to switch the address
    // off.
    viewmodel::OrganizationAddress off;
    off.UUID = stored.value.UUID;
    off.UpdatedUser.ID = staff.uuid;
    EXPECT_EQ(app->Organization->InactivateOrganizationAddress(provA.org.uuid, off, staffView()), nullptr);
    // The row remains and only its flag changes. Comparing the bit column with b'1' gives a plain
    // 0 or 1 that can be read as a number.
    EXPECT_EQ(count("SELECT (active = b'1') + 0 FROM tab_organization_address WHERE organization_address_uuid = ?",
                    {stored.value.UUID}),
              0);

    viewmodel::OrganizationContact c;
    c.Type.Key = "phone";
    c.Name = "Front desk";
    c.Contact = "+13125550199";
    c.CreatedUser.ID = uuid::New();  // names no user: stored with user id 0
    auto contact = app->Organization->SetOrganizationContact(provA.org.uuid, c, staffView());
    // An author UUID that names no user does not stop the contact from being stored.
    ASSERT_EQ(contact.err, nullptr) << errors::Text(contact.err);
    EXPECT_EQ(count("SELECT IFNULL(created_user_id, 0) FROM tab_organization_contact "
                    "WHERE organization_contact_uuid = ?",
                    {contact.value.UUID}),
              0);
}

TEST_F(OrganizationUseCaseTest, LookupsAsTheUserMaySee) {
    auto types = app->Organization->GetAllTypes();
    ASSERT_EQ(types.err, nullptr);
    // The number of organisation types in the test database; adding a type there means changing it
    // here.
    EXPECT_EQ(types.value.size(), 5u);
    auto providers = app->Organization->GetByType("provider", staffView());
    ASSERT_EQ(providers.err, nullptr) << errors::Text(providers.err);
    // Other seeded organisations, such as qarna, are not of this type and must not appear.
    ASSERT_EQ(providers.value.size(), 1u);
    EXPECT_EQ(providers.value[0].UUID, provA.org.uuid);
    auto one = app->Organization->GetByUUID(provA.org.uuid, staffView());
    ASSERT_EQ(one.err, nullptr) << errors::Text(one.err);
    EXPECT_EQ(one.value.Name, "Clinic A");
}

// ---- password-reset entries ----

class PasswordResetUseCaseTest : public UseCaseDBTest {
protected:
    // The expiry is relative to the current time, so a negative duration makes an entry that has
    // already expired.
    viewmodel::PasswordReset entry(const std::string& email, const std::string& token, std::chrono::hours in) {
        viewmodel::PasswordReset p;
        p.User.Email = email;
        p.Token = token;
        p.Expires = instant::Time::Now().Add(in);
        return p;
    }
};

TEST_F(PasswordResetUseCaseTest, EntriesAreCreatedReadOpenedAndUsed) {
    // Two hours leave ample time for the entry to stay valid until it is opened further down.
    auto fresh = app->PasswordReset->CreatePasswordResetEntry(entry("stan@example.org", "digest-fresh", std::chrono::hours(2)));
    ASSERT_EQ(fresh.err, nullptr) << errors::Text(fresh.err);
    EXPECT_FALSE(fresh.value.UUID.empty());
    // Only the e-mail address was given; the user's UUID is resolved from it.
    EXPECT_EQ(fresh.value.User.ID, staff.uuid);
    EXPECT_FALSE(fresh.value.Used);
    EXPECT_FALSE(fresh.value.Opened);

    auto unknown = app->PasswordReset->CreatePasswordResetEntry(entry("nobody@example.org", "digest-x", std::chrono::hours(2)));
    // The error arrives wrapped, so the original is taken out before its text is compared.
    EXPECT_EQ(errors::Text(errors::GetOriginalError(unknown.err)), "User not found");
    EXPECT_TRUE(unknown.value.UUID.empty());

    // Creation accepts an expiry in the past. It is SetTokenOpened that refuses the entry, with
    // the same "Invalid token" whatever its caller intended.
    auto expired = app->PasswordReset->CreatePasswordResetEntry(entry("stan@example.org", "digest-old", -std::chrono::hours(48)));
    ASSERT_EQ(expired.err, nullptr) << errors::Text(expired.err);
    EXPECT_EQ(errors::Text(app->PasswordReset->SetTokenOpened("digest-old")), "Invalid token");
    // The expiry is the caller's to test.
    EXPECT_EQ(app->PasswordReset->GetByToken("digest-old").err, nullptr);

    // Opening only marks the entry: it can still be read by its token afterwards, now with Opened
    // set.
    EXPECT_EQ(app->PasswordReset->SetTokenOpened("digest-fresh"), nullptr);
    auto opened = app->PasswordReset->GetByToken("digest-fresh");
    ASSERT_EQ(opened.err, nullptr) << errors::Text(opened.err);
    EXPECT_TRUE(opened.value.Opened);

    EXPECT_EQ(app->PasswordReset->SetTokenUsed("digest-fresh"), nullptr);
    // Once used, an entry is no longer found by its token, although its row still exists.
    EXPECT_TRUE(domain::IsNoRows(app->PasswordReset->GetByToken("digest-fresh").err));
    // Marking a used or unknown token again gives no error, so a null result does not prove that
    // an entry was changed.
    EXPECT_EQ(app->PasswordReset->SetTokenUsed("digest-fresh"), nullptr);
    EXPECT_EQ(app->PasswordReset->SetTokenUsed("no-such-digest"), nullptr);

    auto all = app->PasswordReset->GetAll();
    ASSERT_EQ(all.err, nullptr) << errors::Text(all.err);
    // The used entry and the expired one are both still listed; the attempt for the unknown user
    // stored nothing.
    EXPECT_EQ(all.value.size(), 2u);
    EXPECT_TRUE(domain::IsNoRows(app->PasswordReset->GetByID(987654).err));
}

}  // namespace
}  // namespace applicationservice
