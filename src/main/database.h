// The database connection the start-up opens until the connection pool takes its place.
#pragma once

#include <mutex>
#include <memory>

#include "infra/config/config.h"
#include "infra/errors/errors.h"

struct st_mysql;

namespace startup {

class Database {
public:
    explicit Database(st_mysql* conn) : conn_(conn) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Closes the connection; later calls do nothing.
    errors::Err Close();

private:
    std::mutex mu_;
    st_mysql* conn_;
};

// Opens one connection with `db.*` and pings it.
errors::Res<std::shared_ptr<Database>> Connect(const config::Config& cfg);

}  // namespace startup
