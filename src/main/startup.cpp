/*
 * Reports start-up failures and ends the process, either on such a failure or on SIGINT. Both ways
 * lead to exitNow, which empties the log and the C streams first. For SIGINT the handler only
 * writes a byte to a pipe; a detached thread blocked on the other end wakes, runs the action and
 * exits.
 */
#include "main/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "infra/diag/diag.h"
#include "infra/logger/logger.h"

namespace startup {

void StdoutWriter::Write(std::string_view text) { diag::Write(text); }

void StderrWriter::Write(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(2, text.data(), text.size());
        if (n < 0) {
            // A signal can interrupt the write before a byte is out, so it is tried again; another
            // error drops the rest.
            if (errno == EINTR) continue;
            return;
        }
        // write may take only part of the text: the loop goes on with what is left.
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void exitNow(int status) {
    // The log's lines still waiting for its writer thread go out first.
    logger::FlushAll();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void endAsErr(const errors::Err& err, const std::string& msg, logger::Writer& infoWriter,
              logger::Writer& errorWriter) {
    if (!err) return;
    errorWriter.Write("Error: " + err->Text() + "\n");
    infoWriter.Write(msg + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exitNow(1);
}

errors::Err checkTimeZone(const std::function<errors::Res<instant::Zone>()>& load) {
    // An empty load is not called but counts as a failed one.
    auto zone = load ? load() : errors::Res<instant::Zone>{instant::Zone{}, errors::New("no zone loader")};
    if (!zone.err && zone.value.Valid()) return nullptr;
    return errors::New(std::string("the time zone ") + instant::kChicagoName +
                       " could not be loaded from the system's tz database (is tzdata installed?): " +
                       (zone.err ? zone.err->Text() : std::string("no zone")));
}

namespace {

// Write end of the pipe the SIGINT handler signals the watcher through.
int interruptFd = -1;

void onInterrupt(int) {
    // The handler can interrupt code between a failing call and its look at errno, so errno is put
    // back.
    int saved = errno;
    char c = 1;
    // A full pipe already holds a pending interrupt.
    [[maybe_unused]] ssize_t n = ::write(interruptFd, &c, 1);
    errno = saved;
}

}  // namespace

void atInterruption(std::function<void()> action) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread([readFd = fds[0], action = std::move(action)] {
            char c;
            while (::read(readFd, &c, 1) < 0 && errno == EINTR) {
            }
            try {
                if (action) action();
            } catch (...) {
                // Nothing may keep the process from ending here.
            }
            exitNow(0);
        }).detach();
    } catch (const std::system_error&) {
        // Without a watcher SIGINT keeps its default effect.
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    // Set before sigaction, since the handler may run as soon as it is installed and needs a valid
    // descriptor.
    interruptFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace startup
