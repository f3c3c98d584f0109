// Websocket load for bench/ws-load.sh, a client of the running service.
//   wsload open <port> <target> <count> [deflate]
//       opens count websockets at target (the in-app socket's path with the signed-in user's
//       "id" and "token"), with per-message compression when asked; then sends one message on
//       the user's channel from the first socket and waits until every socket has received it
//       (10 s at most); prints one line
//         OPEN <opened> failed <n> delivered <d>/<opened> p50 <ms> p99 <ms> max <ms>
//       (the delivery times of that message, one per socket) and holds the sockets open, reading
//       them, until standard input ends
//   wsload probe <port>
//       prints the median and p99 latency, in microseconds, of GET /health/ and of the staff login
#include <unistd.h>

// Before Boost.Asio: its awaitable.hpp uses std::exchange without including <utility>.
#include <utility>
#include <algorithm>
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
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The user's UUID, the "id" parameter of the target.
std::string userOf(const std::string& target) {
    auto at = target.find("id=");
    while (at != std::string::npos && at > 0 && target[at - 1] != '?' && target[at - 1] != '&')
        at = target.find("id=", at + 1);
    if (at == std::string::npos) return "";
    auto end = target.find('&', at);
    return target.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

struct Totals {
    size_t opened = 0;
    size_t failed = 0;
    std::vector<int64_t> delays;  // microseconds, one per socket that received the message
};

class Socket : public std::enable_shared_from_this<Socket> {
public:
    Socket(asio::io_context& ioc, Totals& totals, bool deflate) : ws_(ioc), totals_(totals) {
        if (deflate) {
            websocket::permessage_deflate pmd;
            pmd.client_enable = true;
            ws_.set_option(pmd);
        }
    }

    void Open(const tcp::endpoint& ep, const std::string& target, std::function<void()> done) {
        auto self = shared_from_this();
        ws_.next_layer().async_connect(ep, [self, target, done](beast::error_code ec) {
            if (ec) return ++self->totals_.failed, done();
            self->ws_.async_handshake("127.0.0.1", target, [self, done](beast::error_code ec2) {
                if (ec2) return ++self->totals_.failed, done();
                ++self->totals_.opened;
                self->open_ = true;
                self->read();
                done();
            });
        });
    }

    bool IsOpen() const { return open_; }

    void Send(std::string text) {
        out_ = std::move(text);
        ws_.text(true);
        ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code, std::size_t) {});
    }

private:
    // Reads for as long as the socket lives (so that the service's pings are answered); the first
    // message of the run's type counts its delivery time.
    void read() {
        auto self = shared_from_this();
        ws_.async_read(in_, [self](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (!self->received_) {
                auto j = nlohmann::json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
                if (j.is_object() && j["content"].is_object() && j["content"]["type"] == "load" &&
                    j["content"]["subject"].is_string()) {
                    self->received_ = true;
                    int64_t sentAt = std::atoll(j["content"]["subject"].get<std::string>().c_str());
                    self->totals_.delays.push_back(nowMicros() - sentAt);
                }
            }
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    websocket::stream<tcp::socket> ws_;
    Totals& totals_;
    bool open_ = false;
    bool received_ = false;
    beast::flat_buffer in_;
    std::string out_;
};

int Open(uint16_t port, const std::string& target, size_t count, bool deflate) {
    asio::io_context ioc;
    Totals totals;
    std::vector<std::shared_ptr<Socket>> sockets;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    // A few hundred handshakes at a time; the sockets opened so far keep reading meanwhile.
    constexpr size_t kBatch = 200;
    for (size_t start = 0; start < count; start += kBatch) {
        const size_t end = std::min(count, start + kBatch);
        size_t pending = end - start;
        for (size_t i = start; i < end; ++i) {
            sockets.push_back(std::make_shared<Socket>(ioc, totals, deflate));
            sockets.back()->Open(ep, target, [&pending] { --pending; });
        }
        while (pending > 0) ioc.run_one();
    }

    // One message on the user's channel, from the first socket that opened: the service publishes
    // it and delivers it to every socket of the user, the sender's included.
    const std::string user = userOf(target);
    auto sender = std::find_if(sockets.begin(), sockets.end(), [](const auto& s) { return s->IsOpen(); });
    if (sender != sockets.end()) {
        nlohmann::json msg = {{"id", user},
                              {"nid", ""},
                              {"date", "0001-01-01T00:00:00Z"},
                              {"readed", false},
                              {"content", {{"type", "load"}, {"subject", std::to_string(nowMicros())}, {"body", "1"}}}};
        (*sender)->Send(msg.dump());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (totals.delays.size() < totals.opened && Clock::now() < deadline)
            ioc.run_one_for(std::chrono::milliseconds(100));
    }

    std::sort(totals.delays.begin(), totals.delays.end());
    auto ms = [&](double q) -> double {
        if (totals.delays.empty()) return 0;
        size_t i = std::min(totals.delays.size() - 1, static_cast<size_t>(q * static_cast<double>(totals.delays.size())));
        return static_cast<double>(totals.delays[i]) / 1000.0;
    };
    std::printf("OPEN %zu failed %zu delivered %zu/%zu p50 %.1f p99 %.1f max %.1f\n", totals.opened, totals.failed,
                totals.delays.size(), totals.opened, ms(0.5), ms(0.99),
                totals.delays.empty() ? 0.0 : static_cast<double>(totals.delays.back()) / 1000.0);
    std::fflush(stdout);

    // Held open, and read, until standard input ends.
    auto guard = asio::make_work_guard(ioc);
    std::thread reader([&ioc] { ioc.run(); });
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ioc.stop();
    reader.join();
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
    if (mode == "open" && argc > 4) {
        return Open(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::strtoul(argv[4], nullptr, 10),
                    argc > 5 && std::string(argv[5]) == "deflate");
    }
    if (mode == "probe" && argc > 2) return Probe(static_cast<uint16_t>(std::atoi(argv[2])));
    std::cerr << "usage: wsload open <port> <target> <count> [deflate] | probe <port>\n";
    return 2;
}
