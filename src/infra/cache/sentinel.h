// Finding a Redis master through its Sentinel, by the name the Sentinel monitors it under.
//
// The Sentinel itself is asked without a password; the password and the database number are given
// to the master only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "infra/cache/conn.h"
#include "infra/errors/errors.h"

namespace cache {

struct Addr {
    std::string host;
    int port = 0;
};

// How to reach one master: the Sentinel that knows it, its name there and how to sign in.
struct MasterOptions {
    std::string sentinelHost;
    int sentinelPort = 0;
    std::string masterName;
    std::string password;
    int64_t db = 0;
    Timeouts timeouts;
};

class Sentinel {
public:
    Sentinel(std::string host, int port, Timeouts timeouts);

    // The master's current address (SENTINEL get-master-addr-by-name).
    errors::Res<Addr> MasterAddr(const std::string& masterName) const;
    // A connection to the master's current address, signed in: AUTH when the password is not
    // empty, SELECT when the database is not 0.
    errors::Res<std::unique_ptr<Conn>> DialMaster(const std::string& masterName, const std::string& password,
                                                  int64_t db) const;
    // A connection to the Sentinel itself (for following its notices).
    errors::Res<std::unique_ptr<Conn>> Dial() const;

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    std::string host_;
    int port_;
    Timeouts timeouts_;
};

// Sentinel(...).DialMaster(...) for the given options.
errors::Res<std::unique_ptr<Conn>> DialMaster(const MasterOptions& options);

}  // namespace cache
