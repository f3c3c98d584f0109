/*
 * Checks the logger by the text it produces. Most tests build a Captured, whose Output passes
 * finished lines to a vector, so a line can be compared as soon as the logging call returns. The
 * tests of New and of Output on a file descriptor write inside a TempDir and read the file back,
 * which needs a flush or the end of the Output first, because lines may still be waiting.
 * Whole-line comparisons replace the time, as it changes between runs. The line writers, tested at
 * the end, cut a stream of text into entries of one level.
 */
#include "infra/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace logger {
namespace {

namespace fs = std::filesystem;

// A logger whose lines are collected in memory.
struct Captured {
    // The callback captures this, so a Captured must stay where it was built: a copy would keep
    // sending lines to the first object's vector. The debug flag goes both into the configuration
    // and into the Output's level, as New is not involved here to derive one from the other.
    explicit Captured(bool debug = false, std::string app = "portal") {
        auto c = std::make_shared<config::Config>();
        c->App.Name = app;
        c->App.Debug = debug;
        cfg = c;
        out = std::make_shared<Output>(
            [this](std::string_view line) { lines.emplace_back(line); },
            debug ? Level::Debug : Level::Info);
        log = std::make_shared<Logger>(cfg, out, Fields{{"app", app}});
    }
    // The lines with the time member replaced by "T".
    std::vector<std::string> Plain() const {
        // The pattern needs a quote right before time, so a moved-aside "fields.time" keeps its
        // value. It is static because compiling a regex is slow and each call can use the same
        // one.
        static const std::regex time(R"("time":"[^"]*")");
        std::vector<std::string> r;
        for (const auto& l : lines) r.push_back(std::regex_replace(l, time, R"("time":"T")"));
        return r;
    }
    std::shared_ptr<const config::Config> cfg;
    std::shared_ptr<Output> out;
    std::shared_ptr<Logger> log;
    std::vector<std::string> lines;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives the same empty
// string as an empty file, so a test expecting "" must know by other means that the file was
// opened.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A final newline adds no empty element: "a\nb\n" gives two lines, and so does "a\nb". The count
// therefore does not show whether the last line was finished.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// Tests declare it before the logger or Output that writes into it, so it is destroyed after them
// and the folder still exists while the last lines go out.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "logger-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the writable buffer of tmpl; path_
        // then takes a copy of the finished name.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Logger, MembersInAlphabeticalOrder) {
    Captured c;
    // Fields arrive unordered through several calls and must be merged with level, msg and time
    // into one alphabetical sequence. The RawJSON value is placed as it is, without quotes or
    // escapes, whereas the plain strings are quoted.
    c.log->WithField("zeta", "z")
        .WithFields({{"beta", 1}, {"count", uint64_t{7}}, {"ratio", 0.5}, {"ok", true}})
        .WithError(errors::New("boom"))
        .WithField("headers", RawJSON{R"({"Accept":["*/*"]})"})
        .Info("hello");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0],
              R"({"app":"portal","beta":1,"count":7,"error":"boom","headers":{"Accept":["*/*"]},)"
              R"("level":"info","msg":"hello","ok":true,"ratio":0.5,"time":"T","zeta":"z"})"
              "\n");
}

// The names level, msg and time belong to the entry itself, so a caller's field of that name gets
// the prefix "fields." instead of producing a duplicate key. Sorting uses the new name, which is
// why fields.level stands before level.
TEST(Logger, FieldsNamedLikeFixedMembersMoveAside) {
    Captured c;
    c.log->WithFields({{"time", "t"}, {"msg", "m"}, {"level", "l"}}).Warning("w");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0],
              R"({"app":"portal","fields.level":"l","fields.msg":"m","fields.time":"t",)"
              R"("level":"warning","msg":"w","time":"T"})"
              "\n");
}

// Order is by the bytes of the final name: "fields" is a prefix of the others and comes first, and
// '.' is lower than 'z', so "fields.zz" precedes "fieldsz". The app given here replaces the
// "portal" that the logger was built with.
TEST(Logger, MovedAsideNamesSortAmongOthersAndTheLaterFieldWins) {
    Captured c;
    // "fields.time" written by the caller and "time" moved aside are one name: the later wins.
    c.log->WithFields({{"fields.zz", 1}, {"time", "moved"}, {"fields", 2}, {"fields.time", "plain"},
                       {"fieldsz", 3}, {"fields.", 4}, {"app", "again"}})
        .Info("i");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0],
              R"({"app":"again","fields":2,"fields.":4,"fields.time":"plain","fields.zz":1,"fieldsz":3,)"
              R"("level":"info","msg":"i","time":"T"})"
              "\n");
}

// Members written as JSON already sort among the handle's own fields and the fixed members by
// the same rules as fields.
TEST(Logger, MembersWrittenAsJSONFollowTheSameRules) {
    Captured c;
    Members m;
    // Text quotes and escapes its value, while Raw and the callback of Append supply finished
    // JSON: the appended 3 comes out as a number.
    m.Text("b", "x\"y");
    m.Int("a", -2);
    m.Raw("list", "[1,2]");
    m.Append("time", [](std::string& out) { out += "3"; });
    // zeta is also set on the handle below; the member counts as the later one and wins.
    m.Text("zeta", "later");
    c.log->WithField("zeta", "z").WithField("c", 1).LogMembers(Level::Info, "hello", m);
    // LogMembers applies the threshold itself: Debug is below Info here, so one line remains.
    c.log->LogMembers(Level::Debug, "dropped", m);
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0],
              R"({"a":-2,"app":"portal","b":"x\"y","c":1,"fields.time":3,"level":"info","list":[1,2],)"
              R"("msg":"hello","time":"T","zeta":"later"})"
              "\n");
}

// The debug column sets the threshold, so the same Debug call is silent in one row and written in
// another. Print logs at info. Expected lines leave out the final newline, which the comparison
// adds.
TEST(Logger, LevelsAndThreshold) {
    struct Row {
        bool debug;
        std::function<void(const Logger&)> call;
        std::string line;  // empty: nothing written
    } rows[] = {
        {false, [](const Logger& l) { l.Debug("d"); }, ""},
        {false, [](const Logger& l) { l.Debugf("%s", "d"); }, ""},
        {false, [](const Logger& l) { l.Debugln("d"); }, ""},
        {true, [](const Logger& l) { l.Debug("d"); }, R"({"app":"portal","level":"debug","msg":"d","time":"T"})"},
        {false, [](const Logger& l) { l.Info("i"); }, R"({"app":"portal","level":"info","msg":"i","time":"T"})"},
        {false, [](const Logger& l) { l.Print("p"); }, R"({"app":"portal","level":"info","msg":"p","time":"T"})"},
        {false, [](const Logger& l) { l.Warning("w"); }, R"({"app":"portal","level":"warning","msg":"w","time":"T"})"},
        {false, [](const Logger& l) { l.Error("e"); }, R"({"app":"portal","level":"error","msg":"e","time":"T"})"},
    };
    for (const auto& r : rows) {
        // A fresh logger for each row keeps its lines apart from those of the row before.
        Captured c(r.debug);
        r.call(*c.log);
        if (r.line.empty()) {
            // The streamed lines[0] is evaluated only when the check fails, that is, when there is
            // a line to show.
            EXPECT_TRUE(c.lines.empty()) << c.lines[0];
        } else {
            ASSERT_EQ(c.lines.size(), 1u) << r.line;
            EXPECT_EQ(c.Plain()[0], r.line + "\n");
        }
    }
}

// Info puts a space between two neighbours only when neither is a string: "a", 1, 2, "b", err, 3
// becomes "a1 2bbad 3", with spaces just between 1 and 2 and between err and 3. Infoln separates
// all its arguments, and Infof formats like printf.
TEST(Logger, ThreeFormsOfMessage) {
    Captured c;
    errors::Err err = errors::New("bad");
    c.log->Info("a", 1, 2, "b", err, 3);
    c.log->Infoln("a", 1, 2, "b");
    // The newline at the end of the format stays in the message and shows as the two characters \n
    // in the JSON, so the entry is still one line.
    c.log->Infof("Connecting to the database at %s:%d.\n", "db.local", 3306);
    c.log->Info("Runninng server at localhost:", 8080);
    auto plain = c.Plain();
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_THAT(plain[0], testing::HasSubstr(R"("msg":"a1 2bbad 3")"));
    EXPECT_THAT(plain[1], testing::HasSubstr(R"("msg":"a 1 2 b")"));
    EXPECT_THAT(plain[2], testing::HasSubstr(R"("msg":"Connecting to the database at db.local:3306.\n")"));
    EXPECT_THAT(plain[3], testing::HasSubstr(R"("msg":"Runninng server at localhost:8080")"));
}

TEST(Logger, EscapesMarkupAndControlCharacters) {
    Captured c(false, "");
    c.log->Info("<nil> & \"q\"\t\x01");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0],
              R"({"app":"","level":"info","msg":"\u003cnil\u003e \u0026 \"q\"\t\u0001","time":"T"})"
              "\n");
}

// JSON has no form for NaN, so the whole entry is dropped; no line with a missing or altered value
// takes its place.
TEST(Logger, NumberThatJSONCannotHoldLosesTheEntry) {
    Captured c;
    c.log->WithField("v", std::nan("")).Info("x");
    EXPECT_TRUE(c.lines.empty());
}

TEST(Logger, TimeIsLocalToTheSecondWithZForUTC) {
    const char* old = std::getenv("TZ");
    // Copied at once, since setenv may invalidate the text that getenv returned. Afterwards old
    // only tells whether TZ was set.
    std::string saved = old ? old : "";
    // POSIX zone strings count hours west of Greenwich as positive, so "<-05>5" means the offset
    // -05:00 and "<+0530>-5:30" means +05:30.
    struct Row {
        const char* tz;
        const char* pattern;
    } rows[] = {
        {"UTC0", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
        {"<-05>5", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-05:00)"},
        {"<+0530>-5:30", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)"},
    };
    for (const auto& r : rows) {
        ::setenv("TZ", r.tz, 1);
        ::tzset();
        Captured c;
        c.log->Info("x");
        ASSERT_EQ(c.lines.size(), 1u);
        auto j = nlohmann::json::parse(c.lines[0]);
        // regex_match must cover the whole text, so a fraction of a second would fail here.
        EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(), std::regex(r.pattern)))
            << r.tz << ": " << j["time"];
    }
    // TZ belongs to the whole process, so it is put back for later tests; a variable that was
    // unset is removed again and not left empty.
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(Logger, PanicWritesThenThrows) {
    Captured c;
    EXPECT_THROW(c.log->Panic("gone"), std::runtime_error);
    // The exception does not replace the entry: once it is caught, the line has already been
    // collected.
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_THAT(c.lines[0], testing::HasSubstr(R"("level":"panic","msg":"gone")"));
}

TEST(LoggerDeathTest, FatalWritesThenExitsWithOne) {
    // The threadsafe style starts the test binary anew for the child process instead of continuing
    // from a plain fork, in which the parent's other threads do not exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto cfg = std::make_shared<config::Config>();
    // Descriptor 2 is standard error, the stream that EXPECT_EXIT matches its pattern against.
    Logger log(cfg, std::make_shared<Output>(2, false, Level::Info), Fields{{"app", "x"}});
    EXPECT_EXIT(log.Fatalf("end %d", 7), testing::ExitedWithCode(1), R"("level":"fatal","msg":"end 7")");
}

TEST(New, FileIsCreatedAnewAndTakesTheEntries) {
    TempDir dir;
    fs::path file = dir.path() / "service.log";
    std::ofstream(file) << "old content\n";
    auto cfg = std::make_shared<config::Config>();
    cfg->App.Name = "portal";
    cfg->Log.LogToFile = true;
    cfg->Log.Path = file.string();
    auto res = New(cfg);
    ASSERT_EQ(res.err, nullptr);
    // Empty right after New: the old content goes when the file is opened, not with the first
    // entry.
    EXPECT_EQ(readFile(file), "");
    EXPECT_EQ(res.value->cfg(), cfg);
    res.value->Debug("hidden");
    res.value->Info("first");
    // Entries may still wait in the Output; without the flush the file could be read too early.
    res.value->output()->Flush();
    auto lines = splitLines(readFile(file));
    // One line, since Debug is below the threshold when App.Debug is left unset.
    ASSERT_EQ(lines.size(), 1u);
    auto j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j["app"], "portal");
    EXPECT_EQ(j["msg"], "first");
}

// Here App.Debug is what lets the Debug entry through New's threshold. App.Name is left unset and
// appears as an empty app member.
TEST(New, DebugFlagLowersTheThreshold) {
    TempDir dir;
    fs::path file = dir.path() / "service.log";
    auto cfg = std::make_shared<config::Config>();
    cfg->App.Debug = true;
    cfg->Log.LogToFile = true;
    cfg->Log.Path = file.string();
    auto res = New(cfg);
    ASSERT_EQ(res.err, nullptr);
    res.value->Debug("shown");
    res.value->output()->Flush();
    auto lines = splitLines(readFile(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["level"], "debug");
    EXPECT_EQ(nlohmann::json::parse(lines[0])["app"], "");
}

TEST(Output, LinesPastThePendingBoundAreAllWrittenInOrder) {
    TempDir dir;
    fs::path file = dir.path() / "out.log";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string line(1000, 'y');
    line += '\n';
    // Each line is 1001 bytes, so this makes about three times kMaxPending in bytes, and the
    // number put in front adds a little more.
    const size_t count = 3 * Output::kMaxPending / line.size();
    {
        Output out(fd, true, Level::Info);
        for (size_t i = 0; i < count; ++i) out.Write(std::to_string(i) + line);
        out.Flush();
        EXPECT_EQ(splitLines(readFile(file)).size(), count);
        // Not flushed, so the destructor at the end of the block has to write it.
        out.Write("last\n");
    }
    // Closing the output writes what still waits.
    auto lines = splitLines(readFile(file));
    ASSERT_EQ(lines.size(), count + 1);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(lines[i], std::to_string(i) + line.substr(0, 1000));
    EXPECT_EQ(lines.back(), "last");
}

// Lines handed over one after another by different threads (each line written after the one
// before it was handed over, as a request logged after another one's answer) are written in that
// order, also with more threads than the output has shards, and with the writer asleep between
// them now and then.
TEST(Output, LinesOfManyThreadsKeepTheOrderOfHandOver) {
    TempDir dir;
    fs::path file = dir.path() / "out.log";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int threads = static_cast<int>(Output::kShards) + 6;
    const int total = threads * 40;
    {
        Output out(fd, true, Level::Info);
        std::atomic<int> turn{0};
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t) {
            ts.emplace_back([&, t] {
                // Thread t takes the numbers t, t + threads, t + 2 * threads and so on, 40 in all,
                // so neighbouring lines come from different threads.
                for (int i = t; i < total; i += threads) {
                    // wait returns once turn differs from seen, and at once if it changed since
                    // the load, so no wake-up is lost. The loop then checks whether the new number
                    // is this thread's.
                    for (int seen = turn.load(); seen != i; seen = turn.load()) turn.wait(seen);
                    out.Write(std::to_string(i) + "\n");
                    // Sleeps at 0, 97, 194 and so on while still holding the turn, so no other
                    // thread writes during the pause.
                    if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    // Passed on only after Write has returned, which fixes the order of hand-over
                    // as 0, 1, 2.
                    turn.store(i + 1);
                    // All are woken, since notify_one could pick a thread whose turn it is not,
                    // and the test would hang.
                    turn.notify_all();
                }
            });
        }
        for (auto& th : ts) th.join();
        out.Flush();
        auto lines = splitLines(readFile(file));
        ASSERT_EQ(lines.size(), static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) ASSERT_EQ(lines[static_cast<size_t>(i)], std::to_string(i));
    }
}

TEST(New, FileInMissingFolderIsReported) {
    TempDir dir;
    std::string path = (dir.path() / "missing" / "service.log").string();
    auto cfg = std::make_shared<config::Config>();
    cfg->Log.LogToFile = true;
    cfg->Log.Path = path;
    // Must exist before New runs, as it collects the message printed during that call.
    diag::Capture out;
    auto res = New(cfg);
    ASSERT_NE(res.err, nullptr);
    EXPECT_EQ(res.value, nullptr);
    // New does not create the missing folder. The failure is both returned and printed, and the
    // value stays null, so a caller must check err before using it.
    EXPECT_EQ(res.err->Text(), "open " + path + ": No such file or directory");
    EXPECT_EQ(out.Text(), "Error to create log file for library: " + res.err->Text() + "\n");
}

TEST(New, ConcurrentEntriesStayWholeLines) {
    TempDir dir;
    fs::path file = dir.path() / "service.log";
    auto cfg = std::make_shared<config::Config>();
    cfg->Log.LogToFile = true;
    cfg->Log.Path = file.string();
    auto log = New(cfg).value;
    ASSERT_NE(log, nullptr);
    // Long entries give mixed-up writes more chance to show; a line broken by another thread would
    // fail to parse below.
    const std::string big(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) log->WithField("t", t).Info(big);
        });
    }
    // Joined before FlushAll, so all 8 * 100 entries have been handed over when it runs.
    for (auto& th : threads) th.join();
    FlushAll();
    auto lines = splitLines(readFile(file));
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& l : lines) ASSERT_EQ(nlohmann::json::parse(l)["msg"], big);
}

TEST(LineWriter, EachLineBecomesOneEntry) {
    // Entries end at a newline, not at a write: "par" and "tial\n" give "partial". A carriage
    // return before the newline is removed, and an empty line is an entry with an empty message. A
    // line of kMaxLine - 1 characters still passes; one of kMaxLine becomes a single error entry
    // and its rest up to the next newline is dropped, so "aaa" is lost and "after" is read
    // normally.
    struct Row {
        std::vector<std::string> writes;
        std::vector<std::string> msgs;
    } rows[] = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"par", "tial\n", "next"}, {"partial", "next"}},
        {{"crlf\r\n", "\n"}, {"crlf", ""}},
        {{"Error: <nil>\n"}, {"Error: <nil>"}},
        {{std::string(LineWriter::kMaxLine - 1, 'a') + "\nafter\n"},
         {std::string(LineWriter::kMaxLine - 1, 'a'), "after"}},
        {{std::string(LineWriter::kMaxLine, 'a'), "aaa\nafter\n"},
         {"Error while reading from Writer: token too long", "after"}},
        {{"before\n" + std::string(LineWriter::kMaxLine + 10, 'a') + "\nafter"},
         {"before", "Error while reading from Writer: token too long", "after"}},
    };
    for (const auto& r : rows) {
        Captured c;
        {
            // The writer ends with this block, and that is what logs an unfinished last line such
            // as "next".
            auto w = c.log->ErrorWriter();
            for (const auto& piece : r.writes) w->Write(piece);
        }
        std::vector<std::string> msgs;
        for (const auto& l : c.lines) {
            auto j = nlohmann::json::parse(l);
            EXPECT_EQ(j["level"], "error");
            msgs.push_back(j["msg"]);
        }
        EXPECT_EQ(msgs, r.msgs);
    }
}

TEST(LineWriter, InfoWriterLogsAtInfoAndSkipsBelowThreshold) {
    Captured c;
    auto w = c.log->InfoWriter();
    w->Write("Could not connect to database.\n");
    // The entry appears with its newline, while the writer still lives.
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.Plain()[0], R"({"app":"portal","level":"info","msg":"Could not connect to database.","time":"T"})"
                            "\n");
    // Entries of a writer carry the fields of the entry it was made from.
    auto fw = c.log->WithField("id", "r1").InfoWriter();
    fw->Write("x\n");
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_THAT(c.lines[1], testing::HasSubstr(R"("id":"r1")"));
}

}  // namespace
}  // namespace logger
