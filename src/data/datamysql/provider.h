// The provider repository: providers copied from the provider directory, with their key groups.
//
// Every read applies the provider variant of the row visibility. A provider without any key row
// is found by no read. A missing or invisible provider is the empty Provider (ProviderID 0) with no
// error; only the lists load key groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/datamysql/pool.h"
#include "data/datamysql/rows.h"
#include "domain/contract/providerrepo.h"
#include "domain/entity/entity.h"
#include "infra/errors/errors.h"

namespace datamysql {

// The centre that lists and single lookups measure from, and that a search at (0, 0) uses.
inline constexpr double kDefaultLatitude = 41.886406;
inline constexpr double kDefaultLongitude = -87.624225;

// A coordinate text as the directory sends it: the whole text must be a number (a leading sign is
// allowed, blanks are not); anything else, and a value that is not finite, gives 0.
double ParseCoordinate(const std::string& text);

class providerRepo : public contract::ProviderRepo {
public:
    explicit providerRepo(std::shared_ptr<Executor> conn) : conn(std::move(conn)) {}

    errors::Res<std::vector<entity::Provider>> Get(const std::string& query, double lat, double lng,
                                                   int64_t distance, const std::string& planCode,
                                                   const std::string& productID, const std::string& mukID,
                                                   const std::string& internalID, const std::string& sort,
                                                   const entity::User& user) override;
    errors::Res<std::vector<entity::Provider>> GetAll(const entity::User& user) override;
    errors::Res<entity::Provider> GetByID(int64_t providerID, const entity::User& user) override;
    errors::Res<entity::Provider> GetByMukID(const std::string& mukID, const entity::User& user) override;
    errors::Res<entity::Provider> GetByNPI(const std::string& NPI, const entity::User& user) override;
    errors::Res<entity::Provider> GetByUUID(const std::string& providerUUID, const entity::User& user) override;
    errors::Res<std::vector<entity::Provider>> Save(const std::vector<entity::ProviderResponse>& providers,
                                                    const entity::User& user) override;

private:
    static errors::Res<entity::Provider> parseEntity(Scanner& row);
    static errors::Res<std::vector<entity::Provider>> parseSet(errors::Res<Rows> rows);
    static errors::Res<entity::ProviderKey> parseKeyEntity(Scanner& row);
    static errors::Res<std::vector<entity::ProviderKey>> parseKeySet(errors::Res<Rows> rows);

    // The first provider that the condition finds by the key under the user's visibility; none for
    // the empty text.
    errors::Res<entity::Provider> getOne(const char* condition, const Value& key, const entity::User& user);
    // The providers with their key groups, only those of the plan and product when given.
    errors::Res<std::vector<entity::Provider>> getKeys(const std::string& planCode, const std::string& productID,
                                                       std::vector<entity::Provider> providers);
    errors::Res<entity::Provider> saveProvider(const entity::ProviderResponse& provider, const entity::User& user);
    errors::Res<entity::ProviderKey> saveKeys(int64_t providerID, const entity::PartKeyGroup& fk);

    std::shared_ptr<Executor> conn;
};

}  // namespace datamysql
