/*
 * Sends diagnostic text to file descriptor 1, or into the Capture registered in `current`. One
 * process-wide mutex is held from the choice of target to the last byte, so writers take turns and
 * a Capture's destructor waits for a writer that is still appending to it.
 */
#include "infra/diag/diag.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace diag {

namespace {
std::mutex& outMutex() {
    static std::mutex m;
    return m;
}
std::atomic<Capture*> current{nullptr};
}  // namespace

void Write(std::string_view text) {
    std::lock_guard<std::mutex> lock(outMutex());
    if (Capture* c = current.load()) {
        // Text() reads text_ under mu_ alone, so outMutex does not cover this append. The order is
        // outMutex first, then mu_.
        std::lock_guard<std::mutex> l(c->mu_);
        c->text_.append(text);
        return;
    }
    const char* p = text.data();
    size_t left = text.size();
    // A write may take only part of the bytes; the loop resumes at the first unsent one. An
    // interrupted call is retried, another error drops the rest silently.
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = textfmt::VSprintf(format, args);
    va_end(args);
    Write(s);
}

Capture::Capture() {
    std::lock_guard<std::mutex> lock(outMutex());
    current.store(this);
}

Capture::~Capture() {
    std::lock_guard<std::mutex> lock(outMutex());
    current.store(nullptr);
}

std::string Capture::Text() const {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
}

std::vector<std::string> Capture::Lines() const {
    std::string t = Text();
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t nl = t.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(t.substr(pos));
            break;
        }
        lines.push_back(t.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

}  // namespace diag
