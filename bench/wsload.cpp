// Websocket load for bench/ws-load.sh.
//   wsload serve                 the service as started by the entry point (configuration from the
//                                working folder), with an echo websocket at the in-app socket's path
//   wsload open <port> <count> [deflate]
//                                opens count websockets (with per-message compression) and holds
//                                them until standard input ends
//   wsload probe <port>          prints the latency of GET /health/ and of the staff login
#include <signal.h>
#include <unistd.h>

#include <utility>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "data/data.h"
#include "domain/service/service.h"
#include "infra/cache/rediscache.h"
#include "infra/config/config.h"
#include "infra/logger/logger.h"
#include "server/server.h"
#include "server/web/websocket.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

int Serve() {
    ::signal(SIGPIPE, SIG_IGN);
    auto cfgRes = config::Read();
    if (cfgRes.err) return std::cerr << cfgRes.err->Text() << "\n", 1;
    auto cfg = cfgRes.value;
    auto logRes = logger::New(cfg);
    if (logRes.err) return std::cerr << logRes.err->Text() << "\n", 1;
    auto dbRes = data::Connect(*cfg);
    if (dbRes.err) return std::cerr << dbRes.err->Text() << "\n", 1;
    auto cache = cache::Instance(cfg);
    auto svc = service::New(dbRes.value, cache, cfg, logRes.value);
    if (svc.err) return std::cerr << svc.err->Text() << "\n", 1;
    auto srv = server::Instance(svc.value, cfg, logRes.value, cache);
    static web::WebsocketRegistry registry;
    srv->handlers["notificationroute.handleSocket"] = [](web::Context& c) -> errors::Err {
        web::WebsocketOptions o;
        o.compression = true;
        web::WebsocketHandlers h;
        h.onOpen = [](const web::WebsocketPtr& s) { registry.Set(s, s->Req().rawQuery); };
        h.onMessage = [](const web::WebsocketPtr& s, std::string m) { s->Send(std::move(m)); };
        return web::AcceptWebsocket(c, o, std::move(h)).err;
    };
    auto err = srv->Run();
    std::cerr << errors::Text(err) << "\n";
    return 1;
}

int Open(uint16_t port, size_t count, bool deflate) {
    asio::io_context ioc;
    using WS = websocket::stream<tcp::socket>;
    std::vector<std::unique_ptr<WS>> sockets;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    size_t failed = 0;
    // A few hundred handshakes at a time.
    constexpr size_t kBatch = 200;
    for (size_t start = 0; start < count; start += kBatch) {
        std::atomic<size_t> pending{0};
        for (size_t i = start; i < std::min(count, start + kBatch); ++i) {
            auto ws = std::make_unique<WS>(ioc);
            if (deflate) {
                websocket::permessage_deflate pmd;
                pmd.client_enable = true;
                ws->set_option(pmd);
            }
            WS* w = ws.get();
            sockets.push_back(std::move(ws));
            ++pending;
            w->next_layer().async_connect(ep, [w, i, &pending, &failed](beast::error_code ec) {
                if (ec) return ++failed, --pending, void();
                w->async_handshake("127.0.0.1", "/v1/notification/ws?id=load" + std::to_string(i),
                                   [&pending, &failed](beast::error_code ec2) {
                                       if (ec2) ++failed;
                                       --pending;
                                   });
            });
        }
        ioc.restart();
        ioc.run();
    }
    // Every hundredth socket echoes.
    size_t echoed = 0;
    for (size_t i = 0; i < sockets.size(); i += 100) {
        beast::error_code ec;
        sockets[i]->write(asio::buffer(std::string("ping")), ec);
        beast::flat_buffer b;
        if (!ec) sockets[i]->read(b, ec);
        if (!ec && beast::buffers_to_string(b.data()) == "ping") ++echoed;
    }
    std::printf("OPEN %zu failed %zu echoed %zu/%zu\n", count - failed, failed, echoed, (sockets.size() + 99) / 100);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

std::vector<double> Times(uint16_t port, int n, const std::function<http::request<http::string_body>()>& make) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    beast::flat_buffer buf;
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        auto req = make();
        auto t0 = Clock::now();
        http::write(s, req);
        http::response<http::string_body> res;
        http::read(s, buf, res);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (res.result_int() != 200) {
            std::cerr << "answer " << res.result_int() << ": " << res.body() << "\n";
            std::exit(1);
        }
    }
    std::sort(us.begin(), us.end());
    return us;
}

int Probe(uint16_t port) {
    auto health = Times(port, 2000, [] {
        http::request<http::string_body> r{http::verb::get, "/health/", 11};
        r.set(http::field::host, "127.0.0.1");
        return r;
    });
    auto login = Times(port, 200, [] {
        http::request<http::string_body> r{http::verb::post, "/v1/authenticate/portal", 11};
        r.set(http::field::host, "127.0.0.1");
        r.set("App", "sample-app-key");
        r.set(http::field::content_type, "application/json");
        r.body() = R"({"email":"demo@example.com","pass":"ZGVtby1wYXNzd29yZA=="})";
        r.prepare_payload();
        return r;
    });
    auto at = [](const std::vector<double>& v, double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
    std::printf("%.0f %.0f %.0f %.0f\n", at(health, 0.5), at(health, 0.99), at(login, 0.5), at(login, 0.99));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return Serve();
    if (mode == "open" && argc > 3) {
        return Open(static_cast<uint16_t>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10),
                    argc > 4 && std::string(argv[4]) == "deflate");
    }
    if (mode == "probe" && argc > 2) return Probe(static_cast<uint16_t>(std::atoi(argv[2])));
    std::cerr << "usage: wsload serve | open <port> <count> | probe <port>\n";
    return 2;
}
