/*
 * Opens a MySQL connection, proves it with a ping and hands it to a shared Database that closes it
 * once, under a lock.
 */
#include "main/database.h"

#include <mysql.h>

namespace startup {

Database::~Database() { Close(); }

errors::Err Database::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (conn_) mysql_close(conn_);
    conn_ = nullptr;
    return nullptr;
}

errors::Res<std::shared_ptr<Database>> Connect(const config::Config& cfg) {
    MYSQL* conn = mysql_init(nullptr);
    if (!conn) return {nullptr, WRAP(errors::New("out of memory"))};
    const auto& db = cfg.DB;
    if (!mysql_real_connect(conn, db.Host.c_str(), db.User.c_str(), db.Pass.c_str(), db.Name.c_str(),
                            static_cast<unsigned>(db.Port), nullptr, 0) ||
        mysql_ping(conn) != 0) {
        // The message belongs to the handle, so it is read before mysql_close frees it.
        auto err = errors::New(mysql_error(conn));
        mysql_close(conn);
        return {nullptr, WRAP(err)};
    }
    return {std::make_shared<Database>(conn), nullptr};
}

}  // namespace startup
