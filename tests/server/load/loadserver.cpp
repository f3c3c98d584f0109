// Load-test targets for run.sh: the service's HTTP frame with its whole middleware chain and route
// table ("frame"), and a minimal Beast server answering the same fixed body ("baseline").
//   loadserver frame|baseline <port> <io-threads> [<log file>]
// io-threads 0: one per core the process may use, for both. The frame writes its request log as
// the service does: to the file (created anew) when one is named, else to /dev/null. With
// LOAD_NO_LOG set it writes no request lines (to show what the request log costs).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "infra/logger/logger.h"
#include "server/middlewares/frameworklogger.h"
#include "server/middlewares/middlewares.h"
#include "server/router/router.h"
#include "server/web/transport.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class BaselineSession : public std::enable_shared_from_this<BaselineSession> {
public:
    explicit BaselineSession(tcp::socket s) : socket_(std::move(s)) {}
    void Read() {
        req_ = {};
        http::async_read(socket_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            self->res_ = {http::status::ok, self->req_.version()};
            self->res_.set(http::field::content_type, "text/plain; charset=UTF-8");
            self->res_.body() = "OK";
            self->res_.keep_alive(self->req_.keep_alive());
            self->res_.prepare_payload();
            http::async_write(self->socket_, self->res_, [self](beast::error_code ec2, size_t) {
                if (!ec2) self->Read();
            });
        });
    }

private:
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

void Accept(tcp::acceptor& a, asio::io_context& ioc) {
    a.async_accept(asio::make_strand(ioc), [&a, &ioc](beast::error_code ec, tcp::socket s) {
        if (!ec) {
            s.set_option(tcp::no_delay(true));
            std::make_shared<BaselineSession>(std::move(s))->Read();
        }
        Accept(a, ioc);
    });
}

int Baseline(uint16_t port, size_t threads) {
    if (threads == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set)) : 1;
    }
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    Accept(a, ioc);
    std::vector<std::thread> ts;
    for (size_t i = 1; i < threads; ++i) ts.emplace_back([&] { ioc.run(); });
    ioc.run();
    return 0;
}

std::string WriteKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string path = (std::filesystem::temp_directory_path() / ("loadkey-" + std::to_string(getpid()) + ".pem")).string();
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_free(key);
    return path;
}

int Frame(uint16_t port, size_t threads, const char* logFile) {
    auto cfg = std::make_shared<config::Config>();
    cfg->App.Name = "portal";
    cfg->HTTP.Prefix = "/v1";
    cfg->HTTP.Auth.CertificatePath = WriteKey();
    // Every request line is formatted and written, as the service's log setting has it.
    cfg->Log.LogToFile = true;
    cfg->Log.Path = logFile ? logFile : "/dev/null";
    auto made = logger::New(cfg);
    if (made.err) {
        std::cerr << made.err->Text() << "\n";
        return 1;
    }
    std::shared_ptr<logger::Logger> log = made.value;
    if (std::getenv("LOAD_NO_LOG")) {
        log = std::make_shared<logger::Logger>(cfg, std::make_shared<logger::Output>(::open("/dev/null", O_WRONLY), true, logger::Level::Error),
                                               logger::Fields{{"app", "portal"}});
    }
    web::Engine engine;
    auto err = middlewares::SetMiddlewares(engine, *cfg, log);
    std::filesystem::remove(cfg->HTTP.Auth.CertificatePath);
    if (err) {
        std::cerr << err->Text() << "\n";
        return 1;
    }
    router::Register(engine, *cfg, {});
    web::TransportOptions opts;
    opts.ioThreads = threads;
    web::Transport t(engine, opts);
    if (auto lerr = t.Listen("127.0.0.1", port)) {
        std::cerr << lerr->Text() << "\n";
        return 1;
    }
    t.Serve();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: loadserver frame|baseline <port> <io-threads> [<log file>]\n";
        return 2;
    }
    std::string mode = argv[1];
    auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    auto threads = static_cast<size_t>(std::atoi(argv[3]));
    return mode == "baseline" ? Baseline(port, threads) : Frame(port, threads, argc > 4 ? argv[4] : nullptr);
}
