// A transport on a loopback port served on a thread of its own, and a plain blocking client
// socket to it: shared by the transport's tests over real sockets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

#include "server/web/transport.h"

namespace servedsupport {

class Served {
public:
    explicit Served(web::Engine& e, web::TransportOptions o = {}) : transport_(e, o) {
        if (auto err = transport_.Listen("127.0.0.1", 0)) throw std::runtime_error(err->Text());
        thread_ = std::thread([this] { transport_.Serve(); });
    }
    ~Served() {
        transport_.Stop();
        thread_.join();
    }
    uint16_t Port() const { return transport_.Port(); }
    web::Transport& Transport() { return transport_; }

private:
    web::Transport transport_;
    std::thread thread_;
};

inline int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace servedsupport
