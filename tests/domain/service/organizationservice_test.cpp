/*
 * Checks how the organisation sub-service combines repository answers, with mocks in place of
 * storage. A lookup by UUID runs through the organisation, its contacts, addresses and children,
 * and then its parent; an error in the steps tested before the parent ends the chain and returns
 * what was gathered, while a parent error is swallowed. Adding an organisation runs inside a
 * transaction, and there a failure returns an empty record instead. Expectations have to be set
 * before the service call they govern.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/service/fixture.h"

namespace service {
namespace {

using ::testing::_;
using ::testing::Field;
using ::testing::Return;

class OrganizationServiceTest : public ServiceTest {
protected:
    // For tests about the parent: the lookups before it answer with nothing.
    void AllowListLookups() {
        // No action is given, so gmock answers with a default result: an empty list and a null
        // error, which lets the service go on to the parent step.
        EXPECT_CALL(orgs(), GetContactsByOrganizationID(_)).Times(::testing::AnyNumber());
        EXPECT_CALL(orgs(), GetAddressByOrganizationID(_)).Times(::testing::AnyNumber());
        EXPECT_CALL(orgs(), GetChildsByID(_, _)).Times(::testing::AnyNumber());
    }
};

// The UUID follows from the ID, so Org(10, 3) is "org-10" with parent 3. A parentID of 0 stands
// for no parent.
entity::Organization Org(int64_t id, int64_t parentID = 0) {
    entity::Organization o;
    o.ID = id;
    o.UUID = "org-" + std::to_string(id);
    o.ParentID = parentID;
    return o;
}

// T cannot be deduced from the IDs, so callers must name it. Fields other than ID keep their
// defaults.
template <class T>
std::vector<T> WithIDs(std::initializer_list<int64_t> ids) {
    std::vector<T> out;
    for (auto id : ids) {
        T t;
        t.ID = id;
        out.push_back(t);
    }
    return out;
}

using Contacts = errors::Res<std::vector<entity::OrganizationContact>>;
using Addresses = errors::Res<std::vector<entity::OrganizationAddress>>;
using Orgs = errors::Res<std::vector<entity::Organization>>;
using OneOrg = errors::Res<entity::Organization>;

TEST_F(OrganizationServiceTest, GetByUUIDAssemblesTheOrganizationWithItsParent) {
    // Signed() has ID 42 by default; matching on it shows that the caller's user reaches the
    // repository and is not replaced by an empty one.
    EXPECT_CALL(orgs(), GetByUUID("org-10", Field(&entity::User::ID, 42)))
        .WillOnce(Return(OneOrg{Org(10, 3), nullptr}));
    EXPECT_CALL(orgs(), GetContactsByOrganizationID(10))
        .WillOnce(Return(Contacts{WithIDs<entity::OrganizationContact>({1, 2}), nullptr}));
    EXPECT_CALL(orgs(), GetAddressByOrganizationID(10))
        .WillOnce(Return(Addresses{WithIDs<entity::OrganizationAddress>({5}), nullptr}));
    EXPECT_CALL(orgs(), GetChildsByID(10, Field(&entity::User::ID, 42)))
        .WillOnce(Return(Orgs{{Org(11, 10), Org(12, 10)}, nullptr}));
    // The parent is looked up by the ParentID of the record found above, here 3, and for the same
    // user.
    EXPECT_CALL(orgs(), GetByID(3, Field(&entity::User::ID, 42))).WillOnce(Return(OneOrg{Org(3), nullptr}));

    auto res = svc.Organization->GetByUUID("org-10", Signed());
    ASSERT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, 10);
    EXPECT_EQ(res.value.Contacts.size(), 2u);
    EXPECT_EQ(res.value.Addresses.size(), 1u);
    ASSERT_EQ(res.value.ChildOrgs.size(), 2u);
    EXPECT_EQ(res.value.ChildOrgs[1].ID, 12);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(res.value.Parent, nullptr);
    EXPECT_EQ(res.value.Parent->ID, 3);
}

TEST_F(OrganizationServiceTest, GetByUUIDMakesNoParentLookupWithoutAParent) {
    AllowListLookups();
    EXPECT_CALL(orgs(), GetByUUID("org-10", _)).WillOnce(Return(OneOrg{Org(10, 0), nullptr}));
    EXPECT_CALL(orgs(), GetByID(_, _)).Times(0);

    auto res = svc.Organization->GetByUUID("org-10", Signed());
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Parent, nullptr);
}

TEST_F(OrganizationServiceTest, GetByUUIDLeavesParentEmptyWhenItsLookupFails) {
    AllowListLookups();
    EXPECT_CALL(orgs(), GetByUUID("org-10", _)).WillOnce(Return(OneOrg{Org(10, 3), nullptr}));
    // The failed answer still carries a record with ID 3, so Parent stays null only if the service
    // looks at the error and not just at the value.
    EXPECT_CALL(orgs(), GetByID(3, _)).WillOnce(Return(OneOrg{Org(3), errors::New("gone")}));

    auto res = svc.Organization->GetByUUID("org-10", Signed());
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.Parent, nullptr);
}

// Each block makes a different step fail. The mock is verified and cleared between blocks, so a
// missed call is reported in its own scenario and no limit carries over to the next.
TEST_F(OrganizationServiceTest, GetByUUIDStopsAtTheFirstFailureWithWhatItHasSoFar) {
    // The organisation lookup fails: its record as it came, nothing else asked.
    {
        auto boom = errors::New("org failed");
        EXPECT_CALL(orgs(), GetByUUID("org-10", _)).WillOnce(Return(OneOrg{Org(10, 3), boom}));
        EXPECT_CALL(orgs(), GetContactsByOrganizationID(_)).Times(0);
        auto res = svc.Organization->GetByUUID("org-10", Signed());
        // Compares the error itself, not its text: the service must hand back the repository's
        // error unwrapped.
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.ID, 10);
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
    // The contact lookup fails: its partial list is kept; no addresses, children or parent.
    {
        auto boom = errors::New("contacts failed");
        EXPECT_CALL(orgs(), GetByUUID("org-10", _)).WillOnce(Return(OneOrg{Org(10, 3), nullptr}));
        EXPECT_CALL(orgs(), GetContactsByOrganizationID(10))
            .WillOnce(Return(Contacts{WithIDs<entity::OrganizationContact>({1}), boom}));
        EXPECT_CALL(orgs(), GetAddressByOrganizationID(_)).Times(0);
        EXPECT_CALL(orgs(), GetChildsByID(_, _)).Times(0);
        EXPECT_CALL(orgs(), GetByID(_, _)).Times(0);
        auto res = svc.Organization->GetByUUID("org-10", Signed());
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.Contacts.size(), 1u);
        EXPECT_TRUE(res.value.Addresses.empty());
        EXPECT_EQ(res.value.Parent, nullptr);
        ::testing::Mock::VerifyAndClearExpectations(&orgs());
    }
    // The children lookup fails: contacts and addresses are there, the parent is not looked up.
    {
        auto boom = errors::New("children failed");
        EXPECT_CALL(orgs(), GetByUUID("org-10", _)).WillOnce(Return(OneOrg{Org(10, 3), nullptr}));
        EXPECT_CALL(orgs(), GetContactsByOrganizationID(10))
            .WillOnce(Return(Contacts{WithIDs<entity::OrganizationContact>({1}), nullptr}));
        EXPECT_CALL(orgs(), GetAddressByOrganizationID(10))
            .WillOnce(Return(Addresses{WithIDs<entity::OrganizationAddress>({5, 6}), nullptr}));
        // One child arrives together with the error. It must survive in the result, as the partial
        // contact list did in the block above.
        EXPECT_CALL(orgs(), GetChildsByID(10, _)).WillOnce(Return(Orgs{{Org(11, 10)}, boom}));
        EXPECT_CALL(orgs(), GetByID(_, _)).Times(0);
        auto res = svc.Organization->GetByUUID("org-10", Signed());
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.Contacts.size(), 1u);
        EXPECT_EQ(res.value.Addresses.size(), 2u);
        EXPECT_EQ(res.value.ChildOrgs.size(), 1u);
        EXPECT_EQ(res.value.Parent, nullptr);
    }
}

TEST_F(OrganizationServiceTest, AddOrganizationCommitsWhatTheRepositoryStored) {
    // Arms a single Begin. The pointer does not own the transaction, so its expectations are set
    // before the service call and it is not used afterwards.
    auto* tx = ExpectBegin();
    EXPECT_CALL(orgs(), AddOrganization(Field(&entity::Organization::Name, "New Office"), Field(&entity::User::ID, 42)))
        .WillOnce(Return(OneOrg{Org(20), nullptr}));
    EXPECT_CALL(*tx, Commit()).WillOnce(Return(nullptr));
    // The transaction is a NiceMock, which would let an unexpected Rollback pass silently; the
    // explicit zero turns it into a failure.
    EXPECT_CALL(*tx, Rollback()).Times(0);
    entity::Organization in;
    in.Name = "New Office";
    auto res = svc.Organization->AddOrganization(in, Signed());
    EXPECT_EQ(res.err, nullptr);
    EXPECT_EQ(res.value.ID, 20);
}

TEST_F(OrganizationServiceTest, AddOrganizationRollsBackAFailureAndReportsAFailedCommit) {
    {
        auto* tx = ExpectBegin();
        auto boom = errors::New("contact failed");
        // The repository returns ID 21 beside the error, so the ID of 0 expected below shows that
        // the record was dropped, unlike the partial results of GetByUUID.
        EXPECT_CALL(orgs(), AddOrganization(_, _)).WillOnce(Return(OneOrg{Org(21), boom}));
        EXPECT_CALL(*tx, Rollback()).WillOnce(Return(nullptr));
        EXPECT_CALL(*tx, Commit()).Times(0);
        auto res = svc.Organization->AddOrganization({}, Signed());
        EXPECT_EQ(res.err, boom);
        EXPECT_EQ(res.value.ID, 0);
    }
    {
        auto* tx = ExpectBegin();
        auto commitErr = errors::New("commit failed");
        EXPECT_CALL(orgs(), AddOrganization(_, _)).WillOnce(Return(OneOrg{Org(22), nullptr}));
        // The insert succeeded with ID 22, but a failed commit means nothing can be relied on as
        // stored, so the caller must get the commit error and no record. Whether Rollback follows
        // is left open here.
        EXPECT_CALL(*tx, Commit()).WillOnce(Return(commitErr));
        auto res = svc.Organization->AddOrganization({}, Signed());
        EXPECT_EQ(res.err, commitErr);
        EXPECT_EQ(res.value.ID, 0);
    }
}

}  // namespace
}  // namespace service
