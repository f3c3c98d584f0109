/*
 * Checks how providers are saved and looked up, with the repositories and the transaction mocked.
 * Saving runs in a transaction and hands back the saved list only after a successful commit. The
 * lookups by one key read the provider first and then the organisation that refers to it, while
 * the lookup by organisation goes the other way, from the organisation's reference ID to the
 * provider. The tests differ mostly in what survives an error: some paths keep the record that was
 * read, others return an empty one. Printed lines are compared as well, because callers of one
 * lookup get diagnostics that the others do not give.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "domain/service/fixture.h"
#include "infra/diag/diag.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;

using ProviderServiceTest = ServiceTest;

// The ID is what the tests follow through the service; a default provider has ID 0, which the
// checks below read as "no provider returned".
entity::Provider ProviderWithID(int64_t id) {
    entity::Provider p;
    p.ProviderID = id;
    p.Name = "Dr. Who";
    return p;
}

// The type key and the reference ID together say what the organisation stands for: "provider" with
// 5 stands for provider 5. The organisation's own ID, such as 77, is kept different so that a
// mix-up of the two shows.
entity::Organization OrgOfType(const std::string& typeKey, int64_t id, int64_t referenceID = 0) {
    entity::Organization o;
    o.ID = id;
    o.Type.Key = typeKey;
    o.ReferenceID = referenceID;
    return o;
}

TEST_F(ProviderServiceTest, SaveCommitsTheSavedProviders) {
    auto* tx = ExpectBegin();
    std::vector<entity::ProviderResponse> in(2);
    // Both entries of the input and the signed-in user, whose ID is 42 by default, must reach the
    // repository.
    EXPECT_CALL(providers(), Save(::testing::SizeIs(2), Field(&entity::User::ID, 42)))
        .WillOnce(Return(errors::Res<std::vector<entity::Provider>>{{ProviderWithID(1), ProviderWithID(2)}, nullptr}));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    EXPECT_CALL(*tx, Rollback()).Times(0);

    auto res = svc.Provider->Save(in, Signed());
    EXPECT_EQ(res.err, nullptr);
    ASSERT_EQ(res.value.size(), 2u);
    EXPECT_EQ(res.value[1].ProviderID, 2);
}

TEST_F(ProviderServiceTest, SaveRollsBackAFailedSave) {
    auto* tx = ExpectBegin();
    auto boom = errors::New("save failed");
    // The repository hands back one provider together with the error; the service must drop it,
    // because the rollback undoes that save.
    EXPECT_CALL(providers(), Save(_, _))
        .WillOnce(Return(errors::Res<std::vector<entity::Provider>>{{ProviderWithID(1)}, boom}));
    // The rollback fails too, yet its error must not replace boom, which tells the caller why the
    // save failed.
    EXPECT_CALL(*tx, Rollback()).WillOnce(Return(errors::New("rollback failed too")));
    EXPECT_CALL(*tx, Commit()).Times(0);

    auto res = svc.Provider->Save({entity::ProviderResponse{}}, Signed());
    EXPECT_EQ(res.err, boom);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(ProviderServiceTest, SaveReportsAFailedCommitWithAnEmptyList) {
    auto* tx = ExpectBegin();
    auto commitErr = errors::New("commit failed");
    // The save itself succeeds here, so the list is filled when the commit fails. It must still be
    // dropped, since those providers were not confirmed as stored.
    EXPECT_CALL(providers(), Save(_, _))
        .WillOnce(Return(errors::Res<std::vector<entity::Provider>>{{ProviderWithID(1)}, nullptr}));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(commitErr));

    auto res = svc.Provider->Save({entity::ProviderResponse{}}, Signed());
    EXPECT_EQ(res.err, commitErr);
    EXPECT_TRUE(res.value.empty());
}

TEST_F(ProviderServiceTest, SaveReportsAFailedBegin) {
    auto beginErr = errors::New("no connection");
    EXPECT_CALL(*dm, Begin())
        .WillOnce(Return(::testing::ByMove(
            errors::Res<std::unique_ptr<contract::TransactionManager>>{nullptr, beginErr})));
    // Without a transaction there is nothing to save in, so the repository must not be asked.
    EXPECT_CALL(providers(), Save(_, _)).Times(0);

    auto res = svc.Provider->Save({entity::ProviderResponse{}}, Signed());
    EXPECT_EQ(res.err, beginErr);
}

// The three single lookups that add the provider's organisation behave alike; only GetByUUID
// prints.
struct LookupCase {
    const char* name;
    // Sets the repository expectation for this lookup, with the result it is to answer.
    std::function<void(contract::MockProviderRepo&, errors::Res<entity::Provider>)> expect;
    // Makes the matching service call, with the same key that expect waits for.
    std::function<errors::Res<entity::Provider>(const Service&)> call;
    // Says whether a failure leaves diagnostic lines; a successful lookup prints nothing in either
    // case.
    bool prints;
};

// Each row pairs an expectation with its call, so a new lookup that follows the same pattern needs
// one more row and no new test. The keys differ from row to row, and the user must be passed on in
// all of them.
const LookupCase kLookups[] = {
    {"GetByMukID",
     [](contract::MockProviderRepo& repo, errors::Res<entity::Provider> r) {
         EXPECT_CALL(repo, GetByMukID("muk-1", Field(&entity::User::ID, 42))).WillOnce(Return(r));
     },
     [](const Service& s) { return s.Provider->GetByMukID("muk-1", Signed()); }, false},
    {"GetByNPI",
     [](contract::MockProviderRepo& repo, errors::Res<entity::Provider> r) {
         EXPECT_CALL(repo, GetByNPI("npi-1", Field(&entity::User::ID, 42))).WillOnce(Return(r));
     },
     [](const Service& s) { return s.Provider->GetByNPI("npi-1", Signed()); }, false},
    {"GetByUUID",
     [](contract::MockProviderRepo& repo, errors::Res<entity::Provider> r) {
         EXPECT_CALL(repo, GetByUUID("p-uuid", Field(&entity::User::ID, 42))).WillOnce(Return(r));
     },
     [](const Service& s) { return s.Provider->GetByUUID("p-uuid", Signed()); }, true},
};

TEST_F(ProviderServiceTest, LookupsAddTheProviderOrganization) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(c.name);
        c.expect(providers(), {ProviderWithID(5), nullptr});
        // The provider's ID becomes the reference ID: provider 5 is found, so the organisation of
        // type "provider" with reference 5 is asked for, and organisation 77 ends up in the
        // result.
        EXPECT_CALL(orgs(), GetByTypeAndReferenceID("provider", 5, Field(&entity::User::ID, 42)))
            .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType("provider", 77, 5), nullptr}));

        // The capture has to exist before the call, or lines printed by the call would not be
        // collected.
        diag::Capture out;
        auto res = c.call(svc);
        EXPECT_EQ(res.err, nullptr);
        EXPECT_EQ(res.value.ProviderID, 5);
        EXPECT_EQ(res.value.Organization.ID, 77);
        // This also holds for GetByUUID, whose prints flag concerns failures alone.
        EXPECT_TRUE(out.Lines().empty());
        ::testing::Mock::VerifyAndClearExpectations(&providers());
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
}

TEST_F(ProviderServiceTest, LookupsReturnAFailedProviderLookupAsItCame) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(c.name);
        auto boom = errors::New("provider lookup failed");
        c.expect(providers(), {ProviderWithID(5), boom});
        // When the provider cannot be read, the second lookup must not start, even though the
        // failed result carries an ID of 5.
        EXPECT_CALL(orgs(), GetByTypeAndReferenceID(_, _, _)).Times(0);

        diag::Capture out;
        auto res = c.call(svc);
        EXPECT_EQ(res.err, boom);
        // The record that came with the error is passed on, unlike in GetByOrganization, which
        // returns an empty provider.
        EXPECT_EQ(res.value.ProviderID, 5);
        if (c.prints) {
            // ElementsAre asks for exactly these lines in this order. The two spaces before the
            // value are part of the text.
            EXPECT_THAT(out.Lines(),
                        ElementsAre("providerService.GetByUUID: Provider UUID:  p-uuid",
                                    "providerService.GetByUUID: Provider Error:  provider lookup failed"));
        } else {
            EXPECT_TRUE(out.Lines().empty());
        }
        ::testing::Mock::VerifyAndClearExpectations(&providers());
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
}

TEST_F(ProviderServiceTest, LookupsReturnTheProviderWithoutOrganizationWhenItsLookupFails) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(c.name);
        auto boom = errors::New("organization lookup failed");
        c.expect(providers(), {ProviderWithID(5), nullptr});
        // The failing lookup also carries organisation 77, so the test can tell whether the
        // service copies a value that came with an error.
        EXPECT_CALL(orgs(), GetByTypeAndReferenceID("provider", 5, _))
            .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType("provider", 77, 5), boom}));

        diag::Capture out;
        auto res = c.call(svc);
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.ProviderID, 5);
        // The provider stays, but its organisation keeps the default ID 0: the caller gets a
        // usable provider along with the error.
        EXPECT_EQ(res.value.Organization.ID, 0);
        if (c.prints) {
            // The first line names the provider ID that was searched for, not the UUID, because
            // the provider was already found at this point.
            EXPECT_THAT(
                out.Lines(),
                ElementsAre("providerService.GetByUUID: OrganizationByType ProviderID :  5",
                            "providerService.GetByUUID: OrganizationByType Error:  organization lookup failed"));
        } else {
            EXPECT_TRUE(out.Lines().empty());
        }
        ::testing::Mock::VerifyAndClearExpectations(&providers());
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
}

TEST_F(ProviderServiceTest, GetByOrganizationReadsTheProviderTheOrganizationStandsFor) {
    EXPECT_CALL(orgs(), GetByUUID("org-1", Field(&entity::User::ID, 42)))
        .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType("provider", 77, 5), nullptr}));
    // The service must pass reference ID 5 here and not the organisation's own ID 77.
    EXPECT_CALL(providers(), GetByID(5, Field(&entity::User::ID, 42)))
        .WillOnce(Return(errors::Res<entity::Provider>{ProviderWithID(5), nullptr}));

    auto res = svc.Provider->GetByOrganization("org-1", Signed());
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ProviderID, 5);
    // This lookup does not fill in the organisation, although it has just read it; a caller that
    // needs it has to fetch it separately.
    EXPECT_EQ(res.value.Organization.ID, 0);
}

TEST_F(ProviderServiceTest, GetByOrganizationRefusesOrganizationsOfOtherTypes) {
    // The type key is compared exactly: a capital letter, a trailing space or an empty key is
    // refused just like "plan".
    for (const char* key : {"plan", "Provider", "provider ", ""}) {
        SCOPED_TRACE(key);
        EXPECT_CALL(orgs(), GetByUUID("org-1", _))
            .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType(key, 77, 5), nullptr}));
        // The refusal comes before the provider is read, although reference ID 5 would be there to
        // use.
        EXPECT_CALL(providers(), GetByID(_, _)).Times(0);

        auto res = svc.Provider->GetByOrganization("org-1", Signed());
        EXPECT_EQ(errors::Text(res.err), "invalid organization");
        EXPECT_EQ(res.value.ProviderID, 0);
        ::testing::Mock::VerifyAndClearExpectations(&providers());
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
}

TEST_F(ProviderServiceTest, GetByOrganizationReturnsAnEmptyProviderWithALookupError) {
    auto orgErr = errors::New("org lookup failed");
    EXPECT_CALL(orgs(), GetByUUID("org-1", _))
        .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType("provider", 77, 5), orgErr}));
    // The organisation looks valid but came with an error, and the error must be checked before
    // the type and reference ID are used.
    EXPECT_CALL(providers(), GetByID(_, _)).Times(0);
    auto res = svc.Provider->GetByOrganization("org-1", Signed());
    EXPECT_EQ(res.err, orgErr);

    auto provErr = errors::New("provider lookup failed");
    EXPECT_CALL(orgs(), GetByUUID("org-2", _))
        .WillOnce(Return(errors::Res<entity::Organization>{OrgOfType("provider", 78, 6), nullptr}));
    // The newer expectation is tried first, so provider 6 is matched here while the Times(0) above
    // still forbids any other ID.
    EXPECT_CALL(providers(), GetByID(6, _))
        .WillOnce(Return(errors::Res<entity::Provider>{ProviderWithID(6), provErr}));
    res = svc.Provider->GetByOrganization("org-2", Signed());
    EXPECT_EQ(res.err, provErr);
    // Provider 6 came back with the error and is dropped.
    EXPECT_EQ(res.value.ProviderID, 0);
}

}  // namespace
}  // namespace service
