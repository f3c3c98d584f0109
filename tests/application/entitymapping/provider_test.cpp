/*
 * Checks two separate provider conversions: the ProviderResp view of a stored provider, and the
 * ProviderResponse directory record. The first loses data on the way in, so its test lists both
 * what survives and what returns to defaults; the second is compared as whole JSON text before and
 * after a round trip. Missing lists are the exception there, since they come back present and
 * empty.
 */
#include "application/entitymapping/mapper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "application/entitymapping/helpers.h"

namespace entitymapping {
namespace {

using testing::Has;
using testing::Json;
using testing::Read;

// Derives the texts from n, so Key("1") gives "npi1", "s1", "l1", "p1" and two keys can be told
// apart. ProductID and TreatmentCategoryCode stay empty to show that empty texts are still written
// to JSON.
entity::ProviderKey Key(const std::string& n) {
    entity::ProviderKey k;
    k.ProviderKeyID = 3;
    k.InternalID = "npi" + n;
    k.InternalSuffixID = "s" + n;
    k.LocationSeqNumber = "l" + n;
    k.PlanCode = "p" + n;
    k.ProductID = "";
    k.TreatmentCategoryCode = "";
    k.Active = true;
    return k;
}

// Leaves Keys empty, so tests that need them add their own. ProviderID, Active and CreatedUser
// hold non-default values, which lets the reverse conversion show that they are gone.
entity::Provider StoredProvider() {
    entity::Provider p;
    p.ProviderID = 12;
    p.ProviderUUID = "pr-1";
    p.InternalID = "npi";
    p.InternalSuffixID = "01";
    p.MukID = "muk";
    p.OrganizatioName = "Clinic";
    p.Gender = "F";
    p.AcceptNewPatients = "Y";
    p.Name = "Dr Ann Lee";
    p.FirstName = "Ann";
    p.MiddleName = "B";
    p.LastName = "Lee";
    p.Title = "MD";
    p.Distance = 2.5;
    p.Active = true;
    p.CreatedUser.UUID = "u-1";
    // By position; the 0 is the latitude and -89.5 the longitude, the pair that the JSON test for
    // addresses relies on.
    p.Address = {"1 Main St", "Suite 2", "Springfield", "IL", "62701", "US", 0, -89.5, "555"};
    p.Organization.UUID = "org-1";
    p.Organization.ID = 40;
    return p;
}

TEST(ProviderRespModelTest, CarriesTextsKeysAddressAndOrganisation) {
    Mapper m;
    entity::Provider p = StoredProvider();
    p.Keys = {Key("1"), Key("2")};
    viewmodel::ProviderResp v = m.Provider.ToProviderRespModel(p);
    EXPECT_EQ(v.ProviderUUID, "pr-1");
    EXPECT_EQ(v.InternalID, "npi");
    EXPECT_EQ(v.InternalSuffixID, "01");
    EXPECT_EQ(v.MukID, "muk");
    EXPECT_EQ(v.OrganizatioName, "Clinic");
    EXPECT_EQ(v.Gender, "F");
    EXPECT_EQ(v.AcceptNewPatients, "Y");
    EXPECT_EQ(v.Name, "Dr Ann Lee");
    EXPECT_EQ(v.FirstName, "Ann");
    EXPECT_EQ(v.MiddleName, "B");
    EXPECT_EQ(v.LastName, "Lee");
    EXPECT_EQ(v.Title, "MD");
    EXPECT_EQ(v.Distance, 2.5);
    EXPECT_EQ(v.Organization.UUID, "org-1");
    EXPECT_EQ(v.Organization.ID, 40);
    EXPECT_EQ(v.Address.StreetAddress2, "Suite 2");
    EXPECT_EQ(v.Address.PhoneNumber, "555");
    ASSERT_EQ(v.Keys.size(), 2u);
    std::string json = Json(v);
    // The match ends just inside the second key, enough to fix the order of the keys and the full
    // member list of the first, which has no ProviderKeyID or Active.
    EXPECT_TRUE(Has(json, R"("keys":[{"internal_id":"npi1","internal_suffix_id":"s1","location_seq_number":"l1",)"
                          R"("plan_code":"p1","product_id":"","treatment_category_code":""},{"internal_id":"npi2",)"))
        << json;
}

TEST(ProviderRespModelTest, NoKeysNoKeysMember) {
    Mapper m;
    std::string json = Json(m.Provider.ToProviderRespModel(StoredProvider()));
    EXPECT_FALSE(Has(json, "\"keys\"")) << json;
}

TEST(ProviderRespModelTest, AddressAtLatitudeZeroHasNoLatAndLongitudeUnderLong) {
    Mapper m;
    std::string json = Json(m.Provider.ToProviderRespModel(StoredProvider()).Address);
    // Comparing the complete text shows what is left out: a latitude of 0 has no member at all,
    // while -89.5 appears under "long".
    EXPECT_EQ(json, R"({"street_address_1":"1 Main St","street_address_2":"Suite 2","city":"Springfield",)"
                    R"("state":"IL","zipcode":"62701","country":"US","long":-89.5,"phone_number":"555"})");
}

TEST(ProviderRespEntityTest, KeysAndAddressAreDroppedOnTheWayIn) {
    Mapper m;
    entity::Provider stored = StoredProvider();
    stored.Keys = {Key("1")};
    viewmodel::ProviderResp v = m.Provider.ToProviderRespModel(stored);
    entity::Provider p = m.Provider.ToProviderRespEntity(v);
    // The view did hold one key and a full address, so the empty results come from the reverse
    // conversion.
    EXPECT_TRUE(p.Keys.empty());
    EXPECT_EQ(p.Address.StreetAddress1, "");
    EXPECT_EQ(p.Address.Longitude, 0);
    EXPECT_EQ(p.ProviderID, 0);
    EXPECT_FALSE(p.Active);
    EXPECT_EQ(p.CreatedUser.UUID, "");
    EXPECT_EQ(p.ProviderUUID, "pr-1");
    EXPECT_EQ(p.InternalID, "npi");
    EXPECT_EQ(p.InternalSuffixID, "01");
    EXPECT_EQ(p.MukID, "muk");
    EXPECT_EQ(p.OrganizatioName, "Clinic");
    EXPECT_EQ(p.Gender, "F");
    EXPECT_EQ(p.AcceptNewPatients, "Y");
    EXPECT_EQ(p.Name, "Dr Ann Lee");
    EXPECT_EQ(p.FirstName, "Ann");
    EXPECT_EQ(p.MiddleName, "B");
    EXPECT_EQ(p.LastName, "Lee");
    EXPECT_EQ(p.Title, "MD");
    EXPECT_EQ(p.Distance, 2.5);
    EXPECT_EQ(p.Organization.UUID, "org-1");
    EXPECT_EQ(p.Organization.ID, 40);
    EXPECT_EQ(m.Provider.ToProviderRespEntitySlice({v, v}).size(), 2u);
    EXPECT_EQ(m.Provider.ToProviderRespModelSlice({stored, stored}).size(), 2u);
}

// A directory record with every member filled: each text holds its own key.
std::string FullDirectoryRecord() {
    // Serialising an empty record yields the member names, so the test data follows the type
    // without a hand-kept list.
    viewmodel::ProviderResponse empty;
    nlohmann::json j = nlohmann::json::parse(Json(empty));
    // Text members take their own name as value, which makes them all different and exposes a
    // crossed pair of fields. The lists aren't strings in an empty record, so the loop skips them
    // and they are filled by hand below.
    for (auto& [key, value] : j.items())
        if (value.is_string()) value = key;
    j["fivePartKeyGroups"] = nlohmann::json::parse(
        R"([{"providerNum":"1","providerNumSuffix":"2","locationSeqNum":"3","planCode":"4","productId":"5",)"
        R"("treatmentCategoryCode":"6"},{"providerNum":"7","providerNumSuffix":"","locationSeqNum":"",)"
        R"("planCode":"","productId":"","treatmentCategoryCode":"8"}])");
    j["providerTypeCode"] = nlohmann::json::parse(R"([{"code":"T1"},{"code":"T2"}])");
    j["hospitalAffiliationNames"] = nlohmann::json::parse(R"([{"hospAffProvOrgName":"General"}])");
    j["languagesSpoken"] = nlohmann::json::parse(R"([{"code":"SPA"},{"code":"ENG"}])");
    j["officeLanguagesSpoken"] = nlohmann::json::parse(R"([{"code":"FRE"}])");
    return j.dump();
}

TEST(DirectoryRecordMappingTest, AllFieldsSurviveARoundTripInOrder) {
    Mapper m;
    auto v = Read<viewmodel::ProviderResponse>(FullDirectoryRecord());
    std::string before = Json(v);
    // Guards the fixture: a field missing from both texts would go unnoticed by the final
    // comparison, but it would change this count of 45 members.
    ASSERT_EQ(nlohmann::json::parse(before).size(), 45u);
    entity::ProviderResponse e = m.Provider.ToProviderEntity(v);
    EXPECT_EQ(e.MukID, "mukId");
    EXPECT_EQ(e.Residence, "residency");
    EXPECT_EQ(e.Certification4, "certification4");
    ASSERT_EQ(e.LanguagesSpoken.size(), 2u);
    EXPECT_EQ(e.LanguagesSpoken[0].Code, "SPA");
    EXPECT_EQ(e.LanguagesSpoken[1].Code, "ENG");
    ASSERT_EQ(e.OfficeLanguagesSpoken.size(), 1u);
    EXPECT_EQ(e.OfficeLanguagesSpoken[0].Code, "FRE");
    ASSERT_EQ(e.FivePartKeyGroups.size(), 2u);
    EXPECT_EQ(e.FivePartKeyGroups[1].TreatmentCategoryCode, "8");
    EXPECT_EQ(Json(m.Provider.ToProviderModel(e)), before);
}

TEST(DirectoryRecordMappingTest, AbsentListsComeBackAsEmptyLists) {
    Mapper m;
    auto v = Read<viewmodel::ProviderResponse>(R"({"mukId":"m1","languagesSpoken":[{"code":"SPA"}]})");
    std::string before = Json(v);
    // Absent lists print as null before the round trip. The entity holds plain vectors, which
    // can't record absence, so the same lists print as [] afterwards; the filled list is
    // unchanged.
    EXPECT_TRUE(Has(before, R"("fivePartKeyGroups":null)")) << before;
    entity::ProviderResponse e = m.Provider.ToProviderEntity(v);
    EXPECT_TRUE(e.FivePartKeyGroups.empty());
    EXPECT_TRUE(e.ProviderTypeCode.empty());
    std::string after = Json(m.Provider.ToProviderModel(e));
    EXPECT_TRUE(Has(after, R"("fivePartKeyGroups":[])")) << after;
    EXPECT_TRUE(Has(after, R"("providerTypeCode":[])")) << after;
    EXPECT_TRUE(Has(after, R"("hospitalAffiliationNames":[])")) << after;
    EXPECT_TRUE(Has(after, R"("languagesSpoken":[{"code":"SPA"}])")) << after;
    EXPECT_TRUE(Has(after, R"("officeLanguagesSpoken":[])")) << after;
}

TEST(DirectoryRecordMappingTest, ListFormsOfManyRecords) {
    Mapper m;
    viewmodel::ProviderResponse a, b;
    a.MukID = "a";
    b.MukID = "b";
    auto entities = m.Provider.ToProviderEntitySlice({a, b});
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[1].MukID, "b");
    auto back = m.Provider.ToProviderModelSlice(entities);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].MukID, "a");
    // The source didn't set this list; the trip through the entity made it present and empty.
    EXPECT_TRUE(back[0].LanguagesSpoken.has_value());
    EXPECT_TRUE(m.Provider.ToProviderEntitySlice({}).empty());
}

}  // namespace
}  // namespace entitymapping
