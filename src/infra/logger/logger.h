// The service log: one JSON object per line, on standard error or in the file `log.path`.
//
// Every line has the members app, level, msg and time plus any further fields, written in
// alphabetical order of their names. Each entry is formatted by the thread that logs it into one
// buffer and handed whole to the output, whose own writer thread writes the waiting lines in the
// order they were handed over, so entries of concurrent threads never interleave and no request
// waits for the log file. Flush (and FlushAll before the process ends) waits until every line
// handed over so far is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "infra/config/config.h"
#include "infra/diag/diag.h"
#include "infra/errors/errors.h"

namespace logger {

// From most to least severe.
enum class Level { Panic = 0, Fatal, Error, Warning, Info, Debug };

// The name written into an entry ("panic" ... "debug").
std::string_view LevelName(Level level);

// A field value that is already JSON text (an object, a list), written as it is.
struct RawJSON {
    std::string text;
};

// Value of a further field. An error is written as its text, a missing error as null.
using Value = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, errors::Err, RawJSON>;

template <class T>
Value ToValue(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Value>) {
        return std::forward<T>(v);
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        return nullptr;
    } else if constexpr (std::is_same_v<D, bool>) {
        return v;
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return static_cast<int64_t>(v);
    } else if constexpr (std::is_integral_v<D>) {
        return static_cast<uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, RawJSON>) {
        return std::forward<T>(v);
    } else if constexpr (std::is_convertible_v<D, errors::Err>) {
        return errors::Err(std::forward<T>(v));
    } else if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
        return std::string(v);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return std::string(v ? v : "");
    } else {
        return std::string(std::forward<T>(v));
    }
}

struct Field {
    template <class T>
    Field(std::string k, T&& v) : key(std::move(k)), value(ToValue(std::forward<T>(v))) {}
    std::string key;
    Value value;
};

using Fields = std::vector<Field>;

// Further members of one entry with their values already written as JSON, all in one buffer, for
// entries logged often (no Field, no text of its own per member). The names are not copied: they
// must stay valid until the entry is logged.
class Members {
public:
    void Clear() {
        text_.clear();
        items_.clear();
    }
    // A JSON string.
    void Text(std::string_view name, std::string_view value);
    void Int(std::string_view name, int64_t value);
    // JSON text written as it is.
    void Raw(std::string_view name, std::string_view json);
    // The value written by write(std::string& out), which appends JSON text to out.
    template <class F>
    void Append(std::string_view name, F&& write) {
        size_t begin = text_.size();
        write(text_);
        items_.push_back({name, begin, text_.size()});
    }

private:
    friend class Logger;
    struct Item {
        std::string_view name;
        size_t begin, end;
    };
    std::string text_;
    std::vector<Item> items_;
};

// Where entries go, and the level threshold below which they are dropped.
//
// Lines wait in shards, each shared by the threads whose turn number falls on it (so that
// threads logging at once rarely share one) under a lock of its own that only the writer's
// collection also takes; every line draws its place in the order of hand-over from one counter.
// The writer thread wakes once per kGather while lines come, takes every shard's lines, and
// writes in one batch, in their order, all lines that drew a place before it started collecting
// (a line drawn later may still be on its way into its shard, so those wait for the next batch).
// A thread that logs wakes the writer only when it has gone to sleep for want of lines.
class Output {
public:
    // Writes to the descriptor from a writer thread of its own; an owned descriptor is closed with
    // the output, after the lines still waiting are written.
    Output(int fd, bool owned, Level threshold);
    // Hands every line to sink, at once and under the output's lock (used to capture the log).
    Output(std::function<void(std::string_view)> sink, Level threshold);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Enabled(Level level) const { return level <= threshold_; }
    Level Threshold() const { return threshold_; }
    // Hands over one formatted line. Waits only while more than kMaxPending bytes wait.
    void Write(std::string_view line);
    // Returns once every line handed over before the call is written.
    void Flush();

    static constexpr size_t kMaxPending = 8u << 20;
    // Lines gather for kGather before the writer writes them, so that a busy service pays
    // neither a thread wake-up nor a write per line.
    static constexpr std::chrono::milliseconds kGather{1};
    static constexpr size_t kShards = 64;

private:
    struct Line {
        uint64_t seq;  // place in the order of hand-over
        size_t begin, size;
    };
    struct alignas(64) Shard {
        std::mutex mu;
        std::atomic<bool> filled{false};  // set under mu with the first line, cleared when taken
        std::string text;
        std::vector<Line> lines;
    };
    struct Taken {
        std::string text;
        std::vector<Line> lines;
    };
    void run();
    // Takes every shard's lines and puts those placed before the collection began, in order, into
    // batch; the others wait in carry_. Returns the first place not written.
    uint64_t collect(std::string& batch);

    std::unique_ptr<Shard[]> shards_;
    std::atomic<uint64_t> seq_{0};      // places drawn
    std::atomic<size_t> pending_{0};    // bytes handed over, not yet written
    std::atomic<bool> asleep_{false};   // the writer waits for lines (set under mu_)
    std::mutex mu_;
    std::condition_variable wake_;     // the writer: lines, a flush, a full bound, or stop
    std::condition_variable written_;  // writers and Flush: the writer has written a batch
    uint64_t writtenSeq_ = 0;          // under mu_: every line placed before it is written
    bool stop_ = false;
    int flushing_ = 0;  // Flush calls waiting
    int blocked_ = 0;   // Write calls waiting for room
    // The writer's own.
    std::vector<Taken> taken_;
    Taken carry_;
    std::thread writer_;
    int fd_ = -1;
    bool owned_ = false;
    std::function<void(std::string_view)> sink_;
    Level threshold_;
};

// Flushes every output that exists; called before the process ends without unwinding.
void FlushAll();

// Operands joined into one message: a blank only between two operands neither of which is text.
template <class T>
constexpr bool IsText() {
    using D = std::decay_t<T>;
    return std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
           std::is_same_v<D, const char*> || std::is_same_v<D, char*>;
}

template <class... Args>
std::string Sprint(const Args&... args) {
    std::string out;
    bool prevText = true;
    bool first = true;
    (
        [&] {
            bool text = IsText<decltype(args)>();
            if (!first && !text && !prevText) out += ' ';
            out += diag::ToText(args);
            prevText = text;
            first = false;
        }(),
        ...);
    return out;
}

// Operands joined by one blank each, without a trailing line break.
template <class... Args>
std::string Sprintln(const Args&... args) {
    std::string s = diag::Sprintln(args...);
    s.pop_back();
    return s;
}

class Writer;
class LineWriter;

// The logging handle: the configuration it was made from and an entry carrying the field app.
class Logger {
public:
    Logger(std::shared_ptr<const config::Config> cfg, std::shared_ptr<Output> out, Fields fields = {});

    const std::shared_ptr<const config::Config>& cfg() const { return cfg_; }
    const std::shared_ptr<Output>& output() const { return out_; }
    const Fields& fields() const { return fields_; }

    // A new entry with the further fields beside the present ones.
    Logger WithField(std::string key, Value value) const;
    Logger WithFields(Fields fields) const;
    // The field "error".
    Logger WithError(const errors::Err& err) const;

    // Writes one entry when the level passes the threshold. Fatal then ends the process with
    // status 1; panic then throws the message as std::runtime_error.
    void Log(Level level, const std::string& msg) const;
    void Logf(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // The JSON line of an entry (with its line break), or an error when a value cannot be written.
    errors::Res<std::string> Format(Level level, const std::string& msg, const Fields* extra = nullptr) const;
    // As WithFields(extra).Log(level, msg), without making the further logging handle.
    void LogWith(Level level, const std::string& msg, const Fields& extra) const;
    // The same with members written as JSON already; the line is made in a buffer of the thread's
    // own and handed to the output from there.
    void LogMembers(Level level, std::string_view msg, const Members& extra) const;

#define LOGGER_LEVEL_FAMILY(Name, level)                                                   \
    template <class... Args>                                                               \
    void Name(const Args&... args) const {                                                 \
        if (out_->Enabled(level) || level <= Level::Fatal) Log(level, Sprint(args...));    \
    }                                                                                      \
    template <class... Args>                                                               \
    void Name##ln(const Args&... args) const {                                             \
        if (out_->Enabled(level) || level <= Level::Fatal) Log(level, Sprintln(args...));  \
    }                                                                                      \
    void Name##f(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    LOGGER_LEVEL_FAMILY(Debug, Level::Debug)
    LOGGER_LEVEL_FAMILY(Info, Level::Info)
    LOGGER_LEVEL_FAMILY(Print, Level::Info)
    LOGGER_LEVEL_FAMILY(Warning, Level::Warning)
    LOGGER_LEVEL_FAMILY(Error, Level::Error)
    LOGGER_LEVEL_FAMILY(Fatal, Level::Fatal)
    LOGGER_LEVEL_FAMILY(Panic, Level::Panic)
#undef LOGGER_LEVEL_FAMILY

    // Line writers: every line written becomes one entry at info or error level.
    std::shared_ptr<LineWriter> InfoWriter() const;
    std::shared_ptr<LineWriter> ErrorWriter() const;

private:
    // Writes the entry into line (replacing what it held); an error for a value that JSON cannot
    // hold.
    errors::Err formatInto(std::string& line, Level level, std::string_view msg, const Fields* extra,
                           const Members* members) const;

    std::shared_ptr<const config::Config> cfg_;
    std::shared_ptr<Output> out_;
    Fields fields_;
};

// A sink of text that arrives in pieces.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void Write(std::string_view text) = 0;
};

// Cuts what is written into lines and logs each complete line, without its line break (and a
// carriage return before it), as one entry at the writer's level. A line of 64 KiB or more is
// dropped with the error entry "Error while reading from Writer: token too long"; the writer
// carries on with the next line. Close (or destruction) logs a last unfinished line.
class LineWriter : public Writer {
public:
    static constexpr size_t kMaxLine = 64 * 1024;

    LineWriter(Logger log, Level level);
    ~LineWriter() override;
    void Write(std::string_view text) override;
    void Close();

private:
    void emit(const std::vector<std::pair<Level, std::string>>& entries);

    Logger log_;
    Level level_;
    std::mutex mu_;
    std::string pending_;
    bool skipping_ = false;
    bool closed_ = false;
};

// Sets up the log from the configuration: the file `log.path` created anew when `log.log-to-file`
// is set (standard error otherwise), threshold debug when `app.debug` is set and info otherwise,
// and the field app = `app.name`. When the file cannot be created it prints
// "Error to create log file for library: <error>" on standard output and returns the error.
errors::Res<std::shared_ptr<Logger>> New(std::shared_ptr<const config::Config> cfg);

}  // namespace logger
