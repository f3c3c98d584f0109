/*
 * Passes the configuration on to datamysql, which keeps the one connection.
 */
#include "data/data.h"

#include "data/datamysql/conn.h"

namespace data {

errors::Res<std::shared_ptr<contract::DataManager>> Connect(const config::Config& cfg) {
    return datamysql::Instance(cfg);
}

}  // namespace data
