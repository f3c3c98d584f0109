/*
 * Asks a Sentinel where a named master is now, then opens and signs in a connection to that
 * address. DialMaster runs MasterAddr, which in turn uses Dial, so the address is looked up anew
 * for each master connection and a failover is followed by simply dialling again. The Sentinel
 * connection used for the lookup lives only as long as that lookup.
 */
#include "infra/cache/sentinel.h"

#include <charconv>

namespace cache {

namespace {
const char* const kAllUnreachable = "redis: all sentinels are unreachable";
}

Sentinel::Sentinel(std::string host, int port, Timeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {}

errors::Res<std::unique_ptr<Conn>> Sentinel::Dial() const {
    auto [conn, err] = Conn::Dial(host_, port_, timeouts_);
    // The fixed text comes first and the cause is added as detail, so a failed dial and a
    // connection lost during the query read alike.
    if (err) return {nullptr, WRAP(errors::New(kAllUnreachable), err->Text())};
    return {std::move(conn), nullptr};
}

errors::Res<Addr> Sentinel::MasterAddr(const std::string& masterName) const {
    auto [conn, err] = Dial();
    if (err) return {{}, err};
    auto [reply, cmdErr] = conn->Do({"SENTINEL", "get-master-addr-by-name", masterName});
    if (cmdErr) {
        // Only a network failure counts as unreachable; an error the Sentinel itself answered with
        // is passed on under its host and port.
        if (errors::As<NetError>(cmdErr)) return {{}, WRAP(errors::New(kAllUnreachable), cmdErr->Text())};
        return {{}, WRAP(cmdErr, "sentinel " + host_ + ":" + std::to_string(port_))};
    }
    // Nil means that the Sentinel answered but monitors no master of this name.
    if (reply.kind == Reply::Kind::Nil) {
        return {{}, WRAP(errors::New("redis: master is not known to the sentinel"), masterName)};
    }
    if (reply.kind != Reply::Kind::Array || reply.elements.size() != 2 ||
        reply.elements[0].kind != Reply::Kind::String || reply.elements[1].kind != Reply::Kind::String) {
        return {{}, WRAP(errors::New("redis: unexpected reply of the sentinel"), masterName)};
    }
    Addr addr;
    addr.host = reply.elements[0].str;
    const std::string& p = reply.elements[1].str;
    // The whole text must be a number from 1 to 65535: "6379" passes, while "6379x" stops before
    // the end and "70000" is out of range.
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), addr.port);
    if (ec != std::errc() || ptr != p.data() + p.size() || addr.port <= 0 || addr.port > 65535) {
        return {{}, WRAP(errors::New("redis: unexpected reply of the sentinel"), masterName)};
    }
    return {std::move(addr), nullptr};
}

errors::Res<std::unique_ptr<Conn>> Sentinel::DialMaster(const std::string& masterName, const std::string& password,
                                                        int64_t db) const {
    auto [addr, err] = MasterAddr(masterName);
    if (err) return {nullptr, WRAP(err)};
    auto [conn, dialErr] = Conn::Dial(addr.host, addr.port, timeouts_);
    if (dialErr) return {nullptr, WRAP(dialErr, masterName)};
    // AUTH has to come before SELECT, because a server that requires a password refuses other
    // commands until then. If either step fails, the connection is dropped here and the caller
    // gets only the error.
    if (!password.empty()) {
        auto [reply, authErr] = conn->Do({"AUTH", password});
        if (authErr) return {nullptr, WRAP(authErr, "AUTH")};
    }
    // A new Redis connection starts in database 0, so that one needs no command.
    if (db != 0) {
        auto [reply, selErr] = conn->Do({"SELECT", std::to_string(db)});
        if (selErr) return {nullptr, WRAP(selErr, "SELECT")};
    }
    return {std::move(conn), nullptr};
}

errors::Res<std::unique_ptr<Conn>> DialMaster(const MasterOptions& options) {
    return Sentinel(options.sentinelHost, options.sentinelPort, options.timeouts)
        .DialMaster(options.masterName, options.password, options.db);
}

}  // namespace cache
