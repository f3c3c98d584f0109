// Holds websockets open on the service for a while and counts the in-app messages they receive,
// while one more websocket sends a message to their user's channel at a fixed rate.
//
//   wssoak PORT PATH USER_UUID SOCKETS SECONDS INTERVAL_MS [TOKEN]
//   wssoak 8080 /v1/notification/ws 5d0c8f3e-... 50 600 200 eyJhbGciOi...
//
// The receivers open PATH?id=USER_UUID (and &token=TOKEN, the user's access token); the sender
// opens the same, since a socket publishes on its own user's channel only. Each message is
// addressed to USER_UUID, has the content type "soak" and carries its send time as its subject,
// so that every receiver sees every message and its delivery time; other messages of the channel
// are not counted. Prints one line: opened, failed, sent, received, expected (sent times
// receivers), lost, and the delivery time's median, 99th percentile and maximum.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Totals {
    int opened = 0;
    int failed = 0;
    int64_t sent = 0;
    int64_t received = 0;
    std::vector<int64_t> delays;  // microseconds
};

class Socket : public std::enable_shared_from_this<Socket> {
public:
    Socket(asio::io_context& ioc, Totals& totals, bool counts)
        : ws_(ioc), totals_(totals), counts_(counts) {}

    void Open(const tcp::resolver::results_type& at, const std::string& target, std::function<void()> then) {
        auto self = shared_from_this();
        asio::async_connect(beast::get_lowest_layer(ws_), at, [self, target, then](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->fail();
            self->ws_.async_handshake("127.0.0.1", target, [self, then](beast::error_code ec) {
                if (ec) return self->fail();
                if (self->closing_) return self->Close();  // opened after the end: not counted
                self->open_ = true;
                if (self->counts_) ++self->totals_.opened;
                self->read();
                if (then) then();
            });
        });
    }

    void Send(const std::string& text) {
        if (!open_ || writing_) return;
        writing_ = true;
        out_ = text;
        auto self = shared_from_this();
        ws_.text(true);
        ws_.async_write(asio::buffer(out_), [self](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (!ec) ++self->totals_.sent;
        });
    }

    // Also ends a socket still connecting or in its handshake, so that nothing keeps the run going.
    void Close() {
        closing_ = true;
        open_ = false;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).close(ec);
    }

private:
    // A socket ended by Close before it opened has not failed.
    void fail() {
        if (!closing_) ++totals_.failed;
    }

    void read() {
        auto self = shared_from_this();
        ws_.async_read(in_, [self](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (self->counts_) {
                auto j = nlohmann::json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
                const bool ours = j.is_object() && j["content"].is_object() && j["content"]["type"] == "soak";
                if (ours) ++self->totals_.received;
                if (ours && j["content"]["subject"].is_string()) {
                    int64_t sentAt = std::atoll(j["content"]["subject"].get<std::string>().c_str());
                    if (sentAt > 0) self->totals_.delays.push_back(nowMicros() - sentAt);
                }
            }
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    websocket::stream<tcp::socket> ws_;
    Totals& totals_;
    bool counts_;
    bool open_ = false;
    bool closing_ = false;
    bool writing_ = false;
    beast::flat_buffer in_;
    std::string out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: wssoak PORT PATH USER_UUID SOCKETS SECONDS INTERVAL_MS [TOKEN]\n");
        return 2;
    }
    const std::string token = argc == 8 ? argv[7] : "";
    const std::string port = argv[1], path = argv[2], user = argv[3];
    const int sockets = std::atoi(argv[4]);
    const auto seconds = std::chrono::seconds(std::atoi(argv[5]));
    const auto interval = std::chrono::milliseconds(std::max(1, std::atoi(argv[6])));

    asio::io_context ioc;
    Totals totals;
    auto at = tcp::resolver(ioc).resolve("127.0.0.1", port);
    const std::string target = path + "?id=" + user + (token.empty() ? "" : "&token=" + token);
    std::vector<std::shared_ptr<Socket>> receivers;
    for (int i = 0; i < sockets; ++i) {
        receivers.push_back(std::make_shared<Socket>(ioc, totals, true));
        receivers.back()->Open(at, target, nullptr);
    }

    // The sender is a socket of the same user; what it receives is not counted.
    auto sender = std::make_shared<Socket>(ioc, totals, false);
    asio::steady_timer tick(ioc), end(ioc);
    int64_t n = 0;
    std::function<void()> send = [&] {
        nlohmann::json msg = {{"id", user},
                              {"nid", ""},
                              {"date", "0001-01-01T00:00:00Z"},
                              {"readed", false},
                              {"content", {{"type", "soak"}, {"subject", std::to_string(nowMicros())}, {"body", std::to_string(++n)}}}};
        sender->Send(msg.dump());
        tick.expires_after(interval);
        tick.async_wait([&](beast::error_code ec) {
            if (!ec) send();
        });
    };
    // Sending starts once the receivers have had a moment to subscribe.
    sender->Open(at, target, [&] {
        tick.expires_after(std::chrono::milliseconds(500));
        tick.async_wait([&](beast::error_code ec) {
            if (!ec) send();
        });
    });
    end.expires_after(seconds);
    end.async_wait([&](beast::error_code) {
        tick.cancel();
        // The messages on their way get a moment to arrive.
        end.expires_after(std::chrono::seconds(1));
        end.async_wait([&](beast::error_code) {
            sender->Close();
            for (auto& r : receivers) r->Close();
            // Whatever still runs (a write the service does not take) ends with the run.
            end.expires_after(std::chrono::seconds(5));
            end.async_wait([&](beast::error_code) { ioc.stop(); });
        });
    });
    ioc.run();

    std::sort(totals.delays.begin(), totals.delays.end());
    auto pct = [&](double p) -> double {
        if (totals.delays.empty()) return 0;
        size_t i = std::min(totals.delays.size() - 1, static_cast<size_t>(p * static_cast<double>(totals.delays.size())));
        return static_cast<double>(totals.delays[i]) / 1000.0;
    };
    const int64_t receiving = totals.opened;
    const int64_t expected = totals.sent * receiving;
    std::printf("opened %lld failed %d sent %lld received %lld expected %lld lost %lld p50 %.2fms p99 %.2fms max %.2fms\n",
                static_cast<long long>(receiving), totals.failed, static_cast<long long>(totals.sent), static_cast<long long>(totals.received),
                static_cast<long long>(expected), static_cast<long long>(std::max<int64_t>(0, expected - totals.received)),
                pct(0.50), pct(0.99), totals.delays.empty() ? 0.0 : static_cast<double>(totals.delays.back()) / 1000.0);
    return totals.failed == 0 ? 0 : 1;
}
