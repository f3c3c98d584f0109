// Loopback ports for servers that the tests start as processes of their own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace support {

// A loopback port on which nothing listens (just now), below the kernel's range for outgoing
// connections: a port in that range can be taken as the local end of some outgoing connection
// between this call and the server's start, and the server then cannot bind it.
inline int ServerPort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int base = low > 12000 ? 10000 : 20000;
    const int span = low > 12000 ? low - 10000 : 30000;
    static thread_local std::mt19937 pick{std::random_device{}()};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = base + static_cast<int>(pick() % static_cast<unsigned>(span));
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

}  // namespace support
