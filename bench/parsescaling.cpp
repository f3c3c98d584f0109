// Cost of requests with many query parameters or header fields, at two sizes, for
// bench/parse-scaling.sh. In process, through the service's whole middleware chain and route
// table (request log formatted and written to /dev/null), and through the form parser; then over
// a loopback socket against the transport, which refuses such requests by its limits.
//   parsescaling [small] [large]       (25000 and 100000 by default)
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "infra/logger/logger.h"
#include "server/middlewares/middlewares.h"
#include "server/router/router.h"
#include "server/web/binder.h"
#include "server/web/transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generates a fresh 2048-bit RSA key and writes it unencrypted as PEM to the temporary directory.
// The process id in the name keeps two runs at the same time from sharing a file. The caller owns
// the file and must remove it.
std::string WriteKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string path = (std::filesystem::temp_directory_path() / ("scalekey-" + std::to_string(getpid()) + ".pem")).string();
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_free(key);
    return path;
}

// Best of five runs, in milliseconds.
double Best(const std::function<void()>& f) {
    // Starts above any time a run could take, so the first run replaces it. The minimum is kept
    // because other work on the machine can only lengthen a run.
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// Pairs(3) gives "k0=v&k1=v&k2=v" and Pairs(0) an empty string. The names are all distinct, so
// none repeats an earlier one. At 25000 pairs the string is 213,889 bytes long.
std::string Pairs(size_t n) {
    std::string q;
    for (size_t i = 0; i < n; ++i) {
        if (i) q += '&';
        q += "k" + std::to_string(i) + "=v";
    }
    return q;
}

// Fills in by hand the fields that the in-process rows need, since no socket is involved there;
// each row then adds the part it measures.
web::Request HealthRequest() {
    web::Request r;
    r.method = "GET";
    r.target = r.rawPath = r.path = "/health/";
    r.host = "127.0.0.1";
    r.remoteAddr = "127.0.0.1";
    return r;
}

// Sends a request over a fresh loopback connection and waits for the answer to end.
double OverSocket(uint16_t port, const std::string& request) {
    // Connecting and closing are inside the timed function, so they count in each of the five
    // runs; the request text was built before and does not.
    return Best([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        std::string_view rest = request;
        while (!rest.empty()) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            // The server may refuse and close before it has taken the whole request. The failed
            // send then just ends the sending, and MSG_NOSIGNAL keeps it from killing the process
            // with SIGPIPE.
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        char buf[4096];
        // Ends only when the peer closes or the connection fails, so the measurement depends on
        // the server closing after its answer.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    });
}

}  // namespace

int main(int argc, char** argv) {
    size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 25000;
    size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;

    auto cfg = std::make_shared<config::Config>();
    cfg->App.Name = "portal";
    cfg->HTTP.Prefix = "/v1";
    cfg->HTTP.Auth.CertificatePath = WriteKey();
    int devnull = ::open("/dev/null", O_WRONLY);
    auto out = std::make_shared<logger::Output>(devnull, true, logger::Level::Info);
    auto log = std::make_shared<logger::Logger>(cfg, out, logger::Fields{{"app", "portal"}});
    web::Engine engine;
    auto err = middlewares::SetMiddlewares(engine, *cfg, log);
    // Removed before the error is looked at, so the key file goes away on the failing path too.
    std::filesystem::remove(cfg->HTTP.Auth.CertificatePath);
    if (err) {
        std::cerr << err->Text() << "\n";
        return 1;
    }
    router::Register(engine, *cfg, {});

    // One line of the table: run takes the number of parameters or fields and returns the best
    // time in milliseconds.
    struct Row {
        std::string what;
        std::function<double(size_t)> run;
    };
    std::vector<Row> rows = {
        {"query parameters, whole chain", [&](size_t n) {
             web::Request r = HealthRequest();
             r.rawQuery = Pairs(n);
             r.target += "?" + r.rawQuery;
             // The request is built once, outside the timing; each run gets a new Context over it.
             return Best([&] {
                 web::Context c(engine, r);
                 engine.Serve(c);
             });
         }},
        {"header names, whole chain", [&](size_t n) {
             web::Request r = HealthRequest();
             for (size_t i = 0; i < n; ++i) r.headers.Add("X-H" + std::to_string(i), "v");
             return Best([&] {
                 web::Context c(engine, r);
                 engine.Serve(c);
             });
         }},
        {"repeated header name, whole chain", [&](size_t n) {
             web::Request r = HealthRequest();
             // Two spellings of one name, since header names ignore case: n = 4 adds X-Same,
             // x-same, X-Same, x-same.
             for (size_t i = 0; i < n; ++i) r.headers.Add(i % 2 ? "x-same" : "X-Same", "v");
             return Best([&] {
                 web::Context c(engine, r);
                 engine.Serve(c);
             });
         }},
        {"form fields, form parser", [&](size_t n) {
             web::Request r = HealthRequest();
             r.method = "POST";
             r.body = Pairs(n);
             return Best([&] { (void)web::binder::ParseForm(r, "application/x-www-form-urlencoded"); });
         }},
    };

    web::Transport transport(engine);
    // Port 0 lets the system choose a free port, which Port() reports below. A failure returns
    // here, before there is a thread to join.
    if (auto lerr = transport.Listen("127.0.0.1", 0)) {
        std::cerr << lerr->Text() << "\n";
        return 1;
    }
    std::thread serving([&] { transport.Serve(); });
    uint16_t port = transport.Port();
    rows.push_back({"query parameters, over the socket (refused 414)", [&](size_t n) {
                        return OverSocket(port, "GET /health/?" + Pairs(n) + " HTTP/1.1\r\nHost: x\r\n\r\n");
                    }});
    rows.push_back({"header names, over the socket (refused 431)", [&](size_t n) {
                        std::string req = "GET /health/ HTTP/1.1\r\nHost: x\r\n";
                        for (size_t i = 0; i < n; ++i) req += "X-H" + std::to_string(i) + ": v\r\n";
                        return OverSocket(port, req + "\r\n");
                    }});

    std::printf("%-50s %12s %12s %8s\n", "", (std::to_string(small) + " (ms)").c_str(),
                (std::to_string(large) + " (ms)").c_str(), "ratio");
    bool ok = true;
    for (auto& row : rows) {
        double a = row.run(small), b = row.run(large);
        // 12 ms and 48 ms give 4; 12 ms and 192 ms give 16, which fails the run. The limit
        // presumes that large is four times small, as by default.
        double ratio = a > 0 ? b / a : 0;
        std::printf("%-50s %12.2f %12.2f %8.2f\n", row.what.c_str(), a, b, ratio);
        // Four times the input costs four times the time when the handling is linear, sixteen times
        // when it is quadratic. In process, 100,000 distinct names outgrow the caches, which adds
        // a little on this side of linear.
        if (ratio > 8.0) ok = false;
    }
    std::printf("ratios: about 4 for linear handling, 16 for quadratic; none over 8: %s\n", ok ? "yes" : "NO");
    // Stop comes before join, because the thread ends only once Serve returns; the transport and
    // engine it uses must outlive it.
    transport.Stop();
    serving.join();
    return ok ? 0 : 1;
}
