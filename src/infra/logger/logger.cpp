/*
 * Turns a log call into one line of JSON and carries it to a descriptor or a sink callback. A
 * Logger merges its own fields, the call's extras and the time in formatInto, then passes the line
 * to the Output it shares with handles copied from it. With a writer thread, Write copies the line
 * into a shard and run collects, sorts and writes batches; without one, the calling thread writes
 * under the lock. The counter seq_ orders lines across shards. A registry of live outputs lets
 * FlushAll drain them before a fatal exit.
 */
#include "infra/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "infra/instant/time.h"
#include "infra/textfmt/textfmt.h"

namespace logger {

std::string_view LevelName(Level level) {
    switch (level) {
        case Level::Panic: return "panic";
        case Level::Fatal: return "fatal";
        case Level::Error: return "error";
        case Level::Warning: return "warning";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "unknown";
}

namespace {

// Writes all of text to fd; false with errno set on failure.
bool writeAll(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // One call may take only part of the text, so the loop advances by n and tries again with
        // the rest. A signal that interrupts the call before anything is written is no failure.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The last resort for reporting a logging failure, so its own result is ignored.
void toStderr(const std::string& text) { writeAll(2, text); }

// The JSON text of a field value, or an error for a number JSON cannot hold.
errors::Err appendValue(std::string& out, const Value& v) {
    struct Visitor {
        std::string& out;
        errors::Err operator()(std::nullptr_t) const {
            out += "null";
            return nullptr;
        }
        errors::Err operator()(bool b) const {
            out += b ? "true" : "false";
            return nullptr;
        }
        errors::Err operator()(int64_t i) const {
            out += std::to_string(i);
            return nullptr;
        }
        errors::Err operator()(uint64_t u) const {
            out += std::to_string(u);
            return nullptr;
        }
        errors::Err operator()(double d) const {
            // JSON has no NaN or infinity. The test comes before anything is appended, so out is
            // unchanged on this error.
            if (!std::isfinite(d)) {
                return errors::New("unsupported value: " + textfmt::FormatFloat(d));
            }
            out += textfmt::FormatFloat(d);
            return nullptr;
        }
        errors::Err operator()(const std::string& s) const {
            textfmt::AppendJSONString(out, s);
            return nullptr;
        }
        errors::Err operator()(const errors::Err& e) const {
            if (!e) {
                out += "null";
            } else {
                textfmt::AppendJSONString(out, e->Text());
            }
            return nullptr;
        }
        errors::Err operator()(const RawJSON& r) const {
            // The text is not checked: anything but one JSON value would spoil the whole entry.
            out += r.text;
            return nullptr;
        }
    };
    return std::visit(Visitor{out}, v);
}

// _exit runs no destructors and no exit handlers, so waiting log lines and the stdio buffers have
// to be emptied here first.
[[noreturn]] void exitNow(int status) {
    FlushAll();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace

namespace {

// Every output that exists, for FlushAll.
std::mutex& registryMutex() {
    // Allocated once and not deleted, so an output destroyed late in static destruction can still
    // lock it. The registry itself is kept the same way.
    static auto* m = new std::mutex;
    return *m;
}

std::vector<Output*>& registry() {
    static auto* r = new std::vector<Output*>;
    return *r;
}

}  // namespace

namespace {

// The shard of the calling thread: threads take turns as they first log.
size_t threadTurn() {
    static std::atomic<size_t> next{0};
    // Drawn once per thread and then fixed. With 64 shards, turns 0 and 64 both fall on shard 0.
    thread_local const size_t turn = next.fetch_add(1, std::memory_order_relaxed);
    return turn;
}

}  // namespace

Output::Output(int fd, bool owned, Level threshold)
    : shards_(std::make_unique<Shard[]>(kShards)), fd_(fd), owned_(owned), threshold_(threshold) {
    // collect indexes taken_ by shard number, so it must have its full size before the writer
    // thread starts.
    taken_.resize(kShards);
    try {
        writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: lines are written by the logging thread itself.
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
}

// Makes neither shards nor a thread, so writer_ is not joinable and Write and Flush take their
// short paths.
Output::Output(std::function<void(std::string_view)> sink, Level threshold)
    : sink_(std::move(sink)), threshold_(threshold) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
}

Output::~Output() {
    {
        // Leaving the registry comes first: FlushAll holds this lock while it flushes, so from
        // here on it can no longer reach this output.
        std::lock_guard<std::mutex> lock(registryMutex());
        auto& r = registry();
        r.erase(std::remove(r.begin(), r.end(), this), r.end());
    }
    if (writer_.joinable()) {
        {
            // stop_ is set under mu_ so that the writer cannot miss it between testing its
            // condition and going to sleep. The join then lasts until run has dealt with every
            // waiting line, and only after that may the descriptor be closed.
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void Output::Write(std::string_view line) {
    // The direct path. The sink runs with mu_ held, so it must not log to this same output, which
    // would lock mu_ again.
    if (sink_ || !writer_.joinable()) {
        std::lock_guard<std::mutex> lock(mu_);
        if (sink_) {
            sink_(line);
        } else if (!writeAll(fd_, line)) {
            toStderr(textfmt::Sprintf("Failed to write to log, %s\n", std::strerror(errno)));
        }
        return;
    }
    // The bound is tested before the line is added, so it is a soft one: at 8388607 waiting bytes
    // a line of 200 still goes in. At 8388608 the caller waits, and blocked_ makes the writer cut
    // its gathering pause short.
    if (pending_.load(std::memory_order_relaxed) >= kMaxPending) {
        std::unique_lock<std::mutex> lock(mu_);
        ++blocked_;
        wake_.notify_one();
        written_.wait(lock, [&] { return pending_.load() < kMaxPending; });
        --blocked_;
    }
    // Counted before the line can be collected. Otherwise the writer could subtract bytes not yet
    // added and the unsigned count would wrap.
    pending_.fetch_add(line.size(), std::memory_order_relaxed);
    Shard& shard = shards_[threadTurn() % kShards];
    {
        std::lock_guard<std::mutex> lock(shard.mu);
        // Set before the place is drawn: a collection that counts this place sees the shard filled.
        shard.filled.store(true, std::memory_order_relaxed);
        uint64_t seq = seq_.fetch_add(1);
        // The offset is the text's size before the append, so this must precede it. Lines of 4 and
        // 3 bytes in an empty shard are noted as begin 0, size 4 and begin 4, size 3.
        shard.lines.push_back({seq, shard.text.size(), line.size()});
        shard.text.append(line);
    }
    // The draw from seq_ and this load pair with the writer's store to asleep_ and its second load
    // of seq_. All four are sequentially consistent, so at least one side sees the other; a weaker
    // order could lose the wake-up.
    if (asleep_.load()) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            asleep_.store(false);
        }
        wake_.notify_one();
    }
}

void Output::Flush() {
    if (sink_ || !writer_.joinable()) return;
    std::unique_lock<std::mutex> lock(mu_);
    // seq_ is the next free place: a value of 5 means places 0 to 4 are drawn, and the wait ends
    // once writtenSeq_ reaches 5. A batch whose write failed also advances writtenSeq_, so a
    // failing descriptor does not hang the caller.
    uint64_t target = seq_.load();
    if (writtenSeq_ >= target) return;
    ++flushing_;
    wake_.notify_one();
    written_.wait(lock, [&] { return writtenSeq_ >= target; });
    --flushing_;
}

uint64_t Output::collect(std::string& batch) {
    // Every line placed before upto is in its shard once the shard's lock is taken: its thread
    // held that lock from before it drew its place until the line was in.
    const uint64_t upto = seq_.load();
    struct Ref {
        uint64_t seq;
        const char* data;
        size_t size;
    };
    // Kept between calls for its capacity. The pointers go stale when collect returns, hence the
    // clear before use.
    thread_local std::vector<Ref> refs;
    refs.clear();
    for (const Line& l : carry_.lines) refs.push_back({l.seq, carry_.text.data() + l.begin, l.size});
    for (size_t i = 0; i < kShards; ++i) {
        Shard& shard = shards_[i];
        if (!shard.filled.load(std::memory_order_relaxed)) continue;
        Taken& t = taken_[i];
        {
            // The lock is held only for the swap. The shard receives the buffers emptied by the
            // previous collection, with their capacity, and the copying happens without blocking
            // loggers.
            std::lock_guard<std::mutex> lock(shard.mu);
            shard.text.swap(t.text);
            shard.lines.swap(t.lines);
            shard.filled.store(false, std::memory_order_relaxed);
        }
        for (const Line& l : t.lines) refs.push_back({l.seq, t.text.data() + l.begin, l.size});
    }
    // Places rise within one shard but are mixed across shards. They are unique, so the sort need
    // not be stable.
    std::sort(refs.begin(), refs.end(), [](const Ref& x, const Ref& y) { return x.seq < y.seq; });
    // A separate buffer, because refs may still point into carry_ while it is being filled. With
    // upto 10 and places 7, 9 and 10, the first two go into the batch and 10 is kept here.
    Taken later;
    for (const Ref& r : refs) {
        if (r.seq < upto) {
            batch.append(r.data, r.size);
        } else {
            later.lines.push_back({r.seq, later.text.size(), r.size});
            later.text.append(r.data, r.size);
        }
    }
    // A carried place is at least upto, so seq_ stays above writtenSeq_, and run neither sleeps
    // nor stops before that line has had its turn.
    std::swap(carry_, later);
    for (Taken& t : taken_) {
        t.lines.clear();
        t.text.clear();
        // Keep a large buffer from one burst from staying allocated.
        if (t.text.capacity() > (1u << 20)) std::string().swap(t.text);
    }
    return upto;
}

void Output::run() {
    std::string batch;
    // mu_ is held throughout the loop except while waiting, collecting and writing.
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (seq_.load() == writtenSeq_) {
            // Tested only when nothing is left to write, so stopping does not drop lines.
            if (stop_) return;
            // Nothing waits: sleep until a thread hands over a line. Either that thread sees the
            // writer asleep and wakes it, or the writer sees its place drawn.
            asleep_.store(true);
            if (seq_.load() == writtenSeq_) {
                wake_.wait(lock, [&] { return !asleep_.load() || stop_; });
            }
            asleep_.store(false);
            continue;
        }
        // Pauses for up to kGather to let a batch build up, but goes on at once if someone waits
        // for a flush, for room or for the end.
        wake_.wait_for(lock, kGather, [&] { return stop_ || flushing_ > 0 || blocked_ > 0; });
        lock.unlock();
        uint64_t upto = collect(batch);
        if (!batch.empty() && !writeAll(fd_, batch)) {
            toStderr(textfmt::Sprintf("Failed to write to log, %s\n", std::strerror(errno)));
        }
        // Only bytes that left in this batch are subtracted; carried lines stay counted in
        // pending_. The count and writtenSeq_ change under mu_, so a thread testing its wait
        // condition cannot miss the notification.
        size_t n = batch.size();
        batch.clear();
        if (batch.capacity() > (1u << 20)) std::string().swap(batch);
        lock.lock();
        pending_.fetch_sub(n);
        writtenSeq_ = upto;
        written_.notify_all();
    }
}

// Outputs are flushed one after the other, and creating or destroying one waits until this is
// done.
void FlushAll() {
    // Under the registry's lock, so that no output is destroyed while it is flushed.
    std::lock_guard<std::mutex> lock(registryMutex());
    for (Output* o : registry()) o->Flush();
}

Logger::Logger(std::shared_ptr<const config::Config> cfg, std::shared_ptr<Output> out, Fields fields)
    : cfg_(std::move(cfg)), out_(std::move(out)), fields_(std::move(fields)) {}

// The copy shares the configuration and the output, and this handle stays as it was. A name
// already present is not replaced here: both fields are kept, and formatInto writes the later one.
Logger Logger::WithField(std::string key, Value value) const {
    Logger l = *this;
    l.fields_.emplace_back(std::move(key), std::move(value));
    return l;
}

Logger Logger::WithFields(Fields fields) const {
    Logger l = *this;
    l.fields_.reserve(l.fields_.size() + fields.size());
    for (auto& f : fields) l.fields_.push_back(std::move(f));
    return l;
}

Logger Logger::WithError(const errors::Err& err) const { return WithField("error", err); }

// Items hold offsets rather than pointers, since text_ may move as it grows. On empty members, the
// text x is stored with its quotes as the range 0 to 3, and a following Int of 42 as 3 to 5.
void Members::Text(std::string_view name, std::string_view value) {
    size_t begin = text_.size();
    textfmt::AppendJSONString(text_, value);
    items_.push_back({name, begin, text_.size()});
}

void Members::Int(std::string_view name, int64_t value) {
    size_t begin = text_.size();
    // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
    // room. to_chars adds no terminator; the length comes from res.ptr.
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, static_cast<size_t>(res.ptr - digits));
    items_.push_back({name, begin, text_.size()});
}

// The caller must supply one valid JSON value, without a line break if the entry is to stay on one
// line.
void Members::Raw(std::string_view name, std::string_view json) {
    size_t begin = text_.size();
    text_.append(json);
    items_.push_back({name, begin, text_.size()});
}

namespace {

// The entry's time to the second, made once per second (and offset) by each thread.
std::string_view timeText() {
    thread_local int64_t second = INT64_MIN;
    thread_local int32_t offset = 0;
    thread_local std::string text;
    instant::Time now = instant::Time::Now();
    if (now.UnixSeconds() != second || now.Offset() != offset || text.empty()) {
        second = now.UnixSeconds();
        offset = now.Offset();
        text = now.RFC3339();
    }
    return text;
}

}  // namespace

// With the field app = x, level Info and message hi, the result is
// {"app":"x","level":"info","msg":"hi","time":"..."} and a line break. On an error line is left
// untouched, because it is cleared only after every value has been converted.
errors::Err Logger::formatInto(std::string& line, Level level, std::string_view msg, const Fields* extra,
                               const Members* members) const {
    // Members sorted by name; of two fields with one name the later wins. The values are written
    // one after the other into one buffer (the further members' are in their own) and the members
    // only point into them, so an entry costs no allocation once the thread's buffers have grown.
    struct Member {
        std::string_view key;  // as written; a field named like a fixed member moves to "fields.<name>"
        const std::string* text;
        size_t begin, end;
    };
    // Renaming keeps a caller's field from displacing a fixed member: a field msg is written as
    // fields.msg beside the real msg.
    auto keyOf = [](std::string_view key) -> std::string_view {
        if (key == "time") return "fields.time";
        if (key == "msg") return "fields.msg";
        if (key == "level") return "fields.level";
        return key;
    };
    thread_local std::string values;
    thread_local std::vector<Member> list;
    values.clear();
    list.clear();
    // The order decides who wins on equal names: the handle's own fields first, then the call's
    // extras, then members.
    for (const Fields* fields : {&fields_, extra}) {
        if (!fields) continue;
        for (const auto& f : *fields) {
            size_t begin = values.size();
            if (auto err = appendValue(values, f.value)) {
                return errors::New("failed to write field " + f.key + ": " + err->Text());
            }
            list.push_back({keyOf(f.key), &values, begin, values.size()});
        }
    }
    if (members) {
        for (const auto& m : members->items_) list.push_back({keyOf(m.name), &members->text_, m.begin, m.end});
    }
    // Adds its name without keyOf, so these three keep their plain names.
    auto fixed = [&](std::string_view key, std::string_view text) {
        size_t begin = values.size();
        textfmt::AppendJSONString(values, text);
        list.push_back({key, &values, begin, values.size()});
    };
    fixed("level", LevelName(level));
    fixed("msg", msg);
    fixed("time", timeText());
    // Insertion sort: few members, mostly in order already, and equal names keep their order, so
    // the later one stays last.
    for (size_t i = 1; i < list.size(); ++i) {
        for (size_t j = i; j > 0 && list[j].key < list[j - 1].key; --j) std::swap(list[j], list[j - 1]);
    }

    line.clear();
    line += '{';
    bool first = true;
    for (size_t i = 0; i < list.size(); ++i) {
        // Equal names are neighbours after the sort, so skipping a member whose successor has the
        // same name leaves the last one. For app, id = 1, id = 2, the first id is passed over and
        // id = 2 is written.
        if (i + 1 < list.size() && list[i + 1].key == list[i].key) continue;
        if (!first) line += ',';
        first = false;
        textfmt::AppendJSONString(line, list[i].key);
        line += ':';
        line.append(*list[i].text, list[i].begin, list[i].end - list[i].begin);
    }
    line += "}\n";
    return nullptr;
}

// Does not look at the threshold, and returns an empty string along with an error.
errors::Res<std::string> Logger::Format(Level level, const std::string& msg, const Fields* extra) const {
    std::string line;
    if (auto err = formatInto(line, level, msg, extra, nullptr)) return {"", err};
    return {std::move(line), nullptr};
}

void Logger::Log(Level level, const std::string& msg) const { LogWith(level, msg, {}); }

void Logger::LogWith(Level level, const std::string& msg, const Fields& extra) const {
    if (out_->Enabled(level)) {
        // One buffer per thread, reused by the next entry. That works because Write copies the
        // line into a shard or finishes with it before returning.
        thread_local std::string line;
        if (auto err = formatInto(line, level, msg, &extra, nullptr)) {
            toStderr(textfmt::Sprintf("Failed to obtain reader, %s\n", err->Text().c_str()));
        } else {
            out_->Write(line);
        }
        // Gives back a buffer that one entry grew past 64 KiB.
        if (line.capacity() > (64u << 10)) std::string().swap(line);
    }
    // Outside the threshold test, so a dropped or unformattable entry still ends the process or
    // throws. Fatal flushes through exitNow, while a panic may throw with its line still waiting
    // for the writer.
    if (level == Level::Fatal) exitNow(1);
    if (level == Level::Panic) throw std::runtime_error(msg);
}

// Works like LogWith, but the extras come as ready JSON in the caller's buffer, which is only read
// during the call.
void Logger::LogMembers(Level level, std::string_view msg, const Members& extra) const {
    if (out_->Enabled(level)) {
        thread_local std::string line;
        if (auto err = formatInto(line, level, msg, nullptr, &extra)) {
            toStderr(textfmt::Sprintf("Failed to obtain reader, %s\n", err->Text().c_str()));
        } else {
            out_->Write(line);
        }
        if (line.capacity() > (64u << 10)) std::string().swap(line);
    }
    if (level == Level::Fatal) exitNow(1);
    if (level == Level::Panic) throw std::runtime_error(std::string(msg));
}

void Logger::Logf(Level level, const char* format, ...) const {
    // Saves the formatting of an entry that would be dropped: with threshold Info (4), Debug (5)
    // returns here. Fatal and Panic go on regardless, since Log must still end the process or
    // throw.
    if (level > Level::Fatal && !out_->Enabled(level)) return;
    va_list args;
    va_start(args, format);
    std::string msg = textfmt::VSprintf(format, args);
    va_end(args);
    Log(level, msg);
}

// Defines the printf-style methods that the header's level family declares, so the names in the
// two lists must agree. The body repeats Logf because variadic arguments cannot be passed on to
// another variadic function.
#define LOGGER_FORMATTED(Name, level)                              \
    void Logger::Name##f(const char* format, ...) const {           \
        if (level > Level::Fatal && !out_->Enabled(level)) return;  \
        va_list args;                                               \
        va_start(args, format);                                     \
        std::string msg = textfmt::VSprintf(format, args);          \
        va_end(args);                                               \
        Log(level, msg);                                            \
    }

LOGGER_FORMATTED(Debug, Level::Debug)
LOGGER_FORMATTED(Info, Level::Info)
LOGGER_FORMATTED(Print, Level::Info)
LOGGER_FORMATTED(Warning, Level::Warning)
LOGGER_FORMATTED(Error, Level::Error)
LOGGER_FORMATTED(Fatal, Level::Fatal)
LOGGER_FORMATTED(Panic, Level::Panic)
#undef LOGGER_FORMATTED

std::shared_ptr<LineWriter> Logger::InfoWriter() const { return std::make_shared<LineWriter>(*this, Level::Info); }

// The writer holds its own copy of the handle, so it keeps the output alive after this Logger is
// gone.
std::shared_ptr<LineWriter> Logger::ErrorWriter() const {
    return std::make_shared<LineWriter>(*this, Level::Error);
}

LineWriter::LineWriter(Logger log, Level level) : log_(std::move(log)), level_(level) {}

LineWriter::~LineWriter() { Close(); }

namespace {
// Removes a single carriage return: two at the end leave one.
std::string dropCR(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
}  // namespace

// Entries are gathered under mu_ and logged after it is released, so a slow output does not hold
// the lock. Writing "ab", a line break and "cd", then "e" and a line break, logs ab and then cde.
// An empty line gives an entry with an empty message, and text written after Close is dropped.
void LineWriter::Write(std::string_view text) {
    std::vector<std::pair<Level, std::string>> entries;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return;
        while (!text.empty()) {
            size_t nl = text.find('\n');
            std::string_view piece = nl == std::string_view::npos ? text : text.substr(0, nl);
            if (skipping_) {
                // The rest of a line that was too long.
                if (nl != std::string_view::npos) skipping_ = false;
            } else if (pending_.size() + piece.size() >= kMaxLine) {
                // The line does not fit: report it once and drop it up to its line break.
                entries.emplace_back(Level::Error, "Error while reading from Writer: token too long");
                pending_.clear();
                // If this piece already ended with its line break, the long line is over and the
                // next one is read normally.
                skipping_ = nl == std::string_view::npos;
            } else if (nl == std::string_view::npos) {
                pending_.append(piece);
            } else {
                pending_.append(piece);
                entries.emplace_back(level_, dropCR(std::move(pending_)));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // line starts.
                pending_.clear();
            }
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }
    emit(entries);
}

void LineWriter::Close() {
    std::vector<std::pair<Level, std::string>> entries;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Makes a second call harmless, as when the destructor runs after an explicit Close.
        if (closed_) return;
        closed_ = true;
        if (!pending_.empty() && !skipping_) entries.emplace_back(level_, dropCR(std::move(pending_)));
        pending_.clear();
    }
    emit(entries);
}

void LineWriter::emit(const std::vector<std::pair<Level, std::string>>& entries) {
    for (const auto& [level, msg] : entries) log_.Log(level, msg);
}

errors::Res<std::shared_ptr<Logger>> New(std::shared_ptr<const config::Config> cfg) {
    int fd = 2;
    bool owned = false;
    if (cfg->Log.LogToFile) {
        // O_TRUNC empties a file left from an earlier run, and O_CLOEXEC keeps the descriptor out
        // of programs started by exec.
        fd = ::open(cfg->Log.Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            auto err = errors::New("open " + cfg->Log.Path + ": " + std::strerror(errno));
            diag::Printf("Error to create log file for library: %s\n", err->Text().c_str());
            return {nullptr, err};
        }
        // Only an opened file is handed over for closing; standard error stays open when the
        // output goes.
        owned = true;
    }
    auto out = std::make_shared<Output>(fd, owned, cfg->App.Debug ? Level::Debug : Level::Info);
    auto log = std::make_shared<Logger>(cfg, out, Fields{{"app", cfg->App.Name}});
    return {log, nullptr};
}

}  // namespace logger
