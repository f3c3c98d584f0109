// The configuration reader works on the process's working directory and environment, so every
// test runs in a fresh temporary directory and restores both afterwards. The tests of this program
// run one after another on one thread.
#include "infra/config/config.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

// The program has to declare environ itself. SetUp walks it because getenv can only answer for
// names known beforehand, while any variable that starts with the prefix has to go.
extern char** environ;

namespace config {
namespace {

using namespace std::chrono_literals;

// Gives each test an empty temporary directory as working directory and an environment without
// API_ variables. Tests put files there with Write, set variables with SetEnv, and call Read
// through MustRead or ReadError. Both settings belong to the whole process, so a direct chdir or
// setenv in a test has to be something TearDown can undo.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be taken before the chdir below, because TearDown needs it to get back.
        oldCwd_ = std::filesystem::current_path().string();
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/cfgtest.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        ASSERT_EQ(::chdir(tmpl), 0);
        // Asked of the system after the chdir instead of copied from tmpl, so that symbolic links
        // in the path are resolved. The tests of the not-found message compare this exact text.
        dir_ = std::filesystem::current_path().string();
        // Variables of the prefix from the surrounding environment must not leak into the tests.
        for (char** e = environ; *e; ++e) {
            // A copy of the NAME=value entry, so the pieces kept in saved_ do not depend on the
            // environment block.
            std::string kv = *e;
            // rfind with start position 0 can only match at the beginning: API_DB_HOST=x gives 0,
            // while MY_API_X=1 gives npos and is skipped.
            if (kv.rfind("API_", 0) != 0) continue;
            // The first equals sign ends the name; later ones belong to the value. API_A=b=c is
            // saved as API_A with the value b=c.
            size_t eq = kv.find('=');
            saved_[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Removal waits for a second loop because unsetenv changes the array that the first loop
        // walks, which could make it step over an entry.
        for (const auto& [k, v] : saved_) ::unsetenv(k.c_str());
    }

    // The order of the two loops matters. For an API_ variable that existed before the test and
    // was set again in it, touched_ holds nullopt, since SetUp had already removed it. The first
    // loop therefore unsets it and the second puts the original value back. The other way round,
    // the original would be lost.
    void TearDown() override {
        for (const auto& [k, v] : touched_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
        // The process leaves the temporary directory before it is deleted, so the next test does
        // not start in a directory that no longer exists.
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::filesystem::remove_all(dir_, ec);
    }

    // Sets a variable and remembers what to restore. Only the first call for a name records the
    // old value; the row loops call this many times for one name, and later calls would record a
    // value that the test itself had set.
    void SetEnv(const std::string& name, const std::string& value) {
        if (!touched_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt means that the variable did not exist, which differs from an empty value:
            // TearDown unsets the first and sets the second.
            touched_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Replaces the file if it exists. The stream is a temporary, so it is flushed and closed at
    // the end of the statement and the content is on disk before the next Read. Binary mode keeps
    // line ends and invalid bytes as given.
    void Write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    }

    // Leaves only the named files in the directory.
    void Clear() {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    }

    // For tests that expect success. A failure is recorded with the error text, but the test goes
    // on, so a default record is returned in place of null and callers can dereference the result
    // without a check.
    std::shared_ptr<const Config> MustRead() {
        auto r = Read();
        EXPECT_EQ(r.err, nullptr) << errors::Text(r.err);
        if (!r.value) return std::make_shared<Config>();
        return r.value;
    }

    // For tests that expect failure. It also checks that no record comes with the error. The
    // placeholder for a missing error equals none of the expected messages, so the caller's
    // comparison fails instead of dereferencing null.
    std::string ReadError() {
        auto r = Read();
        EXPECT_EQ(r.value, nullptr);
        return r.err ? r.err->Text() : "<no error>";
    }

    std::string oldCwd_;
    std::string dir_;
    // The prefix variables found by SetUp, by name, with their values from before the test.
    std::map<std::string, std::string> saved_;
    // The value each variable had at the first SetEnv of the test, or nullopt if it was not set
    // then.
    std::map<std::string, std::optional<std::string>> touched_;
};

// Every field of the record, one per line, for comparing whole records.
std::string Describe(const Config& c) {
    std::ostringstream o;
    // Each entry gets its own brackets, so one entry with a blank and two entries stay distinct:
    // {"a b"} gives [<a b>] and {"a", "b"} gives [<a><b>].
    auto list = [](const std::vector<std::string>& v) {
        std::string s = "[";
        for (const auto& e : v) s += "<" + e + ">";
        return s + "]";
    };
    // Each group has its own line, so a failed comparison shows which group differs. Flags print
    // as 1 or 0, and DefaultExpiration as its count of nanoseconds, so 10m appears as
    // 600000000000.
    o << "App " << c.App.Name << "|" << c.App.Debug << "|" << c.App.Docs.YAMLPath << "|"
      << c.App.Docs.SwaggerPath << "|" << c.App.DisableZipValidation << "|" << c.App.SystemUserUUID << "\n"
      << "DB " << c.DB.User << "|" << c.DB.Pass << "|" << c.DB.Name << "|" << c.DB.Host << "|" << c.DB.Port
      << "|" << c.DB.MaxLifeInMinutes << "|" << c.DB.MaxIdleConns << "|" << c.DB.MaxOpenConns << "\n"
      << "HTTP " << c.HTTP.Port << "|" << c.HTTP.Prefix << "|" << c.HTTP.Auth.AppKey << "|"
      << c.HTTP.Auth.CertificatePath << "|" << list(c.HTTP.Auth.FrontendURLs) << "|" << c.HTTP.Auth.PasswordMemoryKiB
      << "|" << c.HTTP.Auth.PasswordPasses << "\n"
      << "Log " << c.Log.LogToFile << "|" << c.Log.Path << "\n"
      << "Aws " << c.Aws.S3Bucket << "\n"
      << "Cache " << c.Cache.Server << "|" << c.Cache.Port << "|" << c.Cache.DB << "|" << c.Cache.Pass << "|"
      << c.Cache.Prefix << "|" << c.Cache.DefaultExpiration.count() << "|" << c.Cache.Master << "\n"
      << "Twilio " << c.Twilio.Account << "|" << c.Twilio.Token << "|" << c.Twilio.Sender << "|"
      << c.Twilio.TwiMLSID << "|" << c.Twilio.WebhookURL << "\n"
      << "Lyft " << c.Lyft.Client << "|" << c.Lyft.Secret << "|" << c.Lyft.RefreshToken << "|" << c.Lyft.WebhookToken << "\n"
      << "LyftProd " << c.LyftProd.Lyft.Client << "|" << c.LyftProd.Lyft.Secret << "|"
      << c.LyftProd.Lyft.RefreshToken << "|" << c.LyftProd.UserUUID << "\n"
      << "ZRQ " << c.ZRQ.URL << "|" << c.ZRQ.APIKey << "|" << c.ZRQ.Secret << "\n"
      << "Tanzo " << c.Tanzo.URL << "|" << c.Tanzo.APIKey << "|" << c.Tanzo.Secret << "\n"
      << "Email " << c.Email.Server << "|" << c.Email.Port << "|" << c.Email.User << "|" << c.Email.Pass << "|"
      << c.Email.Sender << "\n"
      << "GoogleShortener " << c.GoogleShortener.APIKey << "|" << c.GoogleShortener.ClientID << "|"
      << c.GoogleShortener.SecretKey << "|" << c.GoogleShortener.APIURL << "\n"
      << "Eligibility " << c.Eligibility.Url << "|" << c.Eligibility.DefaultNPI << "|"
      << c.Eligibility.DefaultProviderName << "\n"
      << "Notification " << c.Notification.PortalURL << "|" << c.Notification.ResetURL << "|"
      << c.Notification.CopyPhone << "|" << c.Notification.CopyEmail << "\n"
      << "Maps " << c.Maps.ClientID << "|" << c.Maps.SigningKey << "\n"
      << "ProviderDirectory " << c.ProviderDirectory.URL << "|" << c.ProviderDirectory.APIKey << "\n";
    return o.str();
}

// ---- file search ----

TEST_F(ConfigTest, SearchOrderAndLocalFallback) {
    // The pairs link up into one order: json, toml, yaml, yml, properties, props, prop, hcl. The
    // last two rows show that a plain config file comes before a local one whatever the
    // extensions: config.hcl, last in the order, still beats config.local.json.
    struct Row {
        std::vector<std::string> files;  // each file sets app.name to its own name
        std::string chosen;
    } rows[] = {
        {{"config.json", "config.yaml"}, "config.json"},
        {{"config.json", "config.toml"}, "config.json"},
        {{"config.toml", "config.yaml"}, "config.toml"},
        {{"config.yaml", "config.yml"}, "config.yaml"},
        {{"config.yml", "config.properties"}, "config.yml"},
        {{"config.properties", "config.props"}, "config.properties"},
        {{"config.props", "config.prop"}, "config.props"},
        {{"config.prop", "config.hcl"}, "config.prop"},
        {{"config.hcl"}, "config.hcl"},
        {{"config.local.yaml"}, "config.local.yaml"},
        {{"config.local.json", "config.local.yaml"}, "config.local.json"},
        {{"config.local.hcl"}, "config.local.hcl"},
        {{"config.hcl", "config.local.json"}, "config.hcl"},
        {{"config.local.json", "config.prop"}, "config.prop"},
    };
    // Writes the same setting in the syntax that the extension calls for, with the file's own name
    // as the value, so the value read back tells which file was chosen.
    auto content = [](const std::string& file) {
        // Cuts after the last point, so config.local.yaml gives yaml and not local.yaml.
        std::string ext = file.substr(file.rfind('.') + 1);
        if (ext == "json") return "{\"app\": {\"name\": \"" + file + "\"}}";
        if (ext == "toml") return "[app]\nname = \"" + file + "\"\n";
        if (ext == "yaml" || ext == "yml") return "app:\n  name: " + file + "\n";
        if (ext == "hcl") return "app {\n  name = \"" + file + "\"\n}\n";
        return "app.name = " + file + "\n";
    };
    for (const auto& r : rows) {
        // Without this a file from an earlier row, such as config.json, would win the search in
        // later rows.
        Clear();
        for (const auto& f : r.files) Write(f, content(f));
        EXPECT_EQ(MustRead()->App.Name, r.chosen) << r.files[0];
    }
}

// config.json comes first in the search order, so the value from config.yaml shows that the search
// passes over a directory and goes on to the next name.
TEST_F(ConfigTest, DirectoriesAreNotConfigurationFiles) {
    std::filesystem::create_directory(dir_ + "/config.json");
    Write("config.yaml", "app:\n  name: yaml\n");
    EXPECT_EQ(MustRead()->App.Name, "yaml");
}

TEST_F(ConfigTest, NotFoundNamesTheLocalFileAndTheDirectory) {
    // chdir does not update $PWD, so the message is expected to hold the path as the system
    // reports it, which is what dir_ contains.
    EXPECT_EQ(ReadError(), "Config File \"config.local\" Not Found in \"[" + dir_ + "]\"");
    // Only "config" and "config.local" are looked for.
    Write("config", "{}");
    // Together with the files around it this covers near misses: no extension, "local" standing
    // where a format extension belongs, an extension outside the known formats, and a different
    // case, which counts on file systems that tell case apart.
    Write("config.local", "{}");
    Write("config.ini", "{}");
    Write("Config.json", "{}");
    EXPECT_EQ(ReadError(), "Config File \"config.local\" Not Found in \"[" + dir_ + "]\"");
}

// The directory name holds a double quote and a tab. In the message they appear as a backslash
// with a quote and a backslash with a t, while the brackets and the outer quotes stay as they are.
TEST_F(ConfigTest, NotFoundQuotesTheDirectory) {
    std::string odd = dir_ + "/we\"ird\tname";
    std::filesystem::create_directory(odd);
    ASSERT_EQ(::chdir(odd.c_str()), 0);
    EXPECT_EQ(ReadError(), "Config File \"config.local\" Not Found in \"[" + dir_ + "/we\\\"ird\\tname]\"");
}

TEST_F(ConfigTest, DirectoryIsNamedAsTheShellNamesIt) {
    std::string real = dir_ + "/real";
    std::string link = dir_ + "/link";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    ASSERT_EQ(::chdir(link.c_str()), 0);
    // chdir leaves $PWD alone, so the test plays the part of the shell. The link and the working
    // directory are the same directory, which makes this spelling acceptable for the message.
    SetEnv("PWD", link);
    EXPECT_EQ(ReadError(), "Config File \"config.local\" Not Found in \"[" + link + "]\"");
    // A $PWD that no longer names the working directory is not used.
    SetEnv("PWD", dir_);
    // Entering a directory through a link ends at the link's target, so without a usable $PWD the
    // system's answer is the real path and not the link.
    EXPECT_EQ(ReadError(), "Config File \"config.local\" Not Found in \"[" + real + "]\"");
}

// The local file is valid and would give a record if it were tried. Only a missing config file
// leads on to config.local; one that exists but does not parse ends the read with an error.
TEST_F(ConfigTest, ParseErrorDoesNotFallBackToLocal) {
    Write("config.yaml", "app: [unclosed\n");
    Write("config.local.json", "{\"app\": {\"name\": \"local\"}}");
    std::string err = ReadError();
    EXPECT_EQ(err.rfind("While parsing config: ", 0), 0u) << err;
    // The detail after the prefix comes from the parser of the format, so the test only asks that
    // there is some and leaves its wording open.
    EXPECT_GT(err.size(), std::strlen("While parsing config: "));
}

TEST_F(ConfigTest, UnreadableFileGivesTheSystemError) {
    Write("config.json", "{}");
    ASSERT_EQ(::chmod((dir_ + "/config.json").c_str(), 0), 0);
    // The system's reason is expected in lower case after the full path of the file.
    std::string want = "open " + dir_ + "/config.json: permission denied";
    if (::geteuid() != 0) {
        EXPECT_EQ(ReadError(), want);
        return;
    }
    // The superuser reads anything: read as an ordinary user in a child process.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // Carries the error text from child to parent. The directory was opened to other users just
    // before, because mkdtemp creates it for its owner alone and the child could not look up the
    // file in it otherwise.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A process that gives up its superuser rights for good cannot take them back, so this happens
    // in a child and the tests that follow keep theirs.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each of its paths. Returning would run TearDown, which
    // deletes the directory the parent still uses, and then the remaining tests a second time.
    if (pid == 0) {
        ::close(fds[0]);
        // The group goes first: once the user id is no longer 0, the process may not be allowed to
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto r = Read();
        // ReadError is not used here because a failed expectation would be recorded in the child's
        // memory only. The text goes to the parent, which does the comparing.
        std::string text = r.err ? r.err->Text() : "<no error>";
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closed its own writing end first. While any writing end is open, read waits for
    // more instead of returning 0, and the loop below would not end.
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The way the child ended is checked before the text, so a failed change of user shows up as
    // exit status 2 and a failed write as 3, not as a puzzling difference in the message.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, want);
}

// ---- malformed files ----

TEST_F(ConfigTest, MalformedFilesGiveTheParseError) {
    // A hundred thousand open brackets: a parser that recurses for each level without a limit
    // would use up the stack here and crash instead of giving an error.
    std::string deepJSON(100000, '[');
    std::string deepYAML;
    for (int i = 0; i < 5000; i++) deepYAML += "[";
    // Each list refers ten times to the one before it. Fully expanded, a holds 10 values, b 100,
    // and j 10 to the power of 10, from a text of a few hundred bytes. The reader has to refuse it
    // instead of expanding it.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; c++) {
        // c - 1 is an int, so it is cast back to a char to give the letter of the previous anchor;
        // for c = 'b' the line reads b: &b [*a, *a, and so on.
        std::string prev(1, static_cast<char>(c - 1));
        laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
                  ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    }
    // Not every row is a syntax error. Some are well formed but have no table of settings at the
    // top, such as [1, 2] in JSON or a plain list in YAML. Others repeat a key, hold a number out
    // of range, or nest too deeply: the JSON row with 300 closed brackets is complete and still
    // refused.
    struct Row {
        std::string file;
        std::string content;
    } rows[] = {
        {"config.json", ""},
        {"config.json", "{"},
        {"config.json", "{\"app\": }"},
        {"config.json", "[1, 2]"},
        {"config.json", "\"text\""},
        {"config.json", "{\"a\": \"\xff\"}"},
        {"config.json", "{\"a\": 1} trailing"},
        {"config.json", "{\"a\": " + deepJSON},
        {"config.json", "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}"},
        {"config.toml", "a = "},
        {"config.toml", "[app"},
        {"config.toml", "a = \"unterminated"},
        {"config.toml", "a = 1\na = 2\n"},
        {"config.toml", "a = " + std::string(5000, '[')},
        {"config.toml", "a = 99999999999999999999999"},
        {"config.yaml", "app: [unclosed"},
        {"config.yaml", "a: b: c"},
        {"config.yaml", "- one\n- two\n"},
        {"config.yaml", "just text"},
        {"config.yaml", "a: \"unterminated"},
        {"config.yaml", "a: 1\na: 2\n"},
        {"config.yaml", "a: " + deepYAML},
        {"config.yaml", laughs},
        {"config.yaml", "a: *nowhere"},
        {"config.yaml", "<<: 5\n"},
        {"config.properties", "a = \\u12"},
        {"config.properties", "a = \\u12zz"},
        {"config.props", "\\uXYZW = 1"},
        {"config.hcl", "a = "},
        {"config.hcl", "a"},
        {"config.hcl", "a b = 1"},
        {"config.hcl", "= 1"},
        {"config.hcl", "a = \"unterminated"},
        {"config.hcl", "a = \"line\nbreak\""},
        {"config.hcl", "a = \"bad \\q escape\""},
        {"config.hcl", "a = \"\\uD800\""},
        {"config.hcl", "a = \"\\u12\""},
        {"config.hcl", "a = \"\\U94672926\""},
        {"config.hcl", "a = \"\\UFFFFFFFF\""},
        {"config.hcl", "a { b = 1"},
        {"config.hcl", "a = [1, 2"},
        {"config.hcl", "a = [1 2]"},
        {"config.hcl", "a = yes"},
        {"config.hcl", "a = 08"},
        {"config.hcl", "a = 1_000"},
        {"config.hcl", "a = 99999999999999999999999"},
        {"config.hcl", "a = 1e999"},
        {"config.hcl", "a = -"},
        {"config.hcl", "a = <<EOF\nno end\n"},
        {"config.hcl", "a = <<\nx\n"},
        {"config.hcl", "a = <<EOF"},
        {"config.hcl", "/* open comment"},
        {"config.hcl", "a = 1 }"},
        {"config.hcl", "a = \"${x\""},
        {"config.hcl", "a = " + std::string(100000, '[')},
        {"config.hcl", [] {
             // Nesting through blocks, which a parser may handle by another route than nested
             // values, so it needs its own depth check.
             std::string d;
             for (int i = 0; i < 100000; i++) d += "a {";
             return d;
         }()},
        {"config.hcl", [] {
             // The same depth through object values: a = { b = { b = and so on, none of them
             // closed.
             std::string d = "a = ";
             for (int i = 0; i < 100000; i++) d += "{ b = ";
             return d;
         }()},
    };
    for (const auto& r : rows) {
        Clear();
        Write(r.file, r.content);
        std::string err = ReadError();
        // Only the start of the content is shown on failure, since some rows are hundreds of
        // thousands of characters long.
        EXPECT_EQ(err.rfind("While parsing config: ", 0), 0u)
            << r.file << ": " << r.content.substr(0, 60) << " -> " << err;
    }
}

// A document without content or with null at the top is a valid configuration in which nothing is
// set. JSON differs in one point: a file of zero length is no JSON document and stands among the
// malformed ones above.
TEST_F(ConfigTest, EmptyDocumentsReadAsNoSettings) {
    for (auto [file, content] : std::vector<std::pair<std::string, std::string>>{
             {"config.json", "null"}, {"config.json", "{}"}, {"config.toml", ""}, {"config.yaml", ""},
             {"config.yaml", "~\n"}, {"config.yml", "# nothing\n"}, {"config.properties", ""},
             {"config.prop", "# comment\n! another\n\n"}, {"config.hcl", ""}, {"config.hcl", "# x\n"}}) {
        Clear();
        Write(file, content);
        // Comparing whole records shows that no field was given a value, and not just the few one
        // might think to check.
        EXPECT_EQ(Describe(*MustRead()), Describe(Config{})) << file << ": " << content;
    }
}

// ---- environment ----

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
    // Sets values that the variables below compete with, and leaves out the notification and http
    // sections, so that variables are also tested without any counterpart in the file.
    Write("config.json", R"({"db": {"host": "filehost", "user": "fileuser", "max-life-minutes": 3},
                             "lyft-prod": {"key": "filekey"}, "cache": {"pass": "p"}})");
    SetEnv("API_DB_HOST", "envhost");
    // An empty variable counts as not set, so the user from the file is kept.
    SetEnv("API_DB_USER", "");
    // A variable name is API_ and the key in capitals, with points turned into underscores and
    // hyphens kept: db.max-life-minutes becomes API_DB_MAX-LIFE-MINUTES.
    SetEnv("API_DB_MAX-LIFE-MINUTES", "42");
    SetEnv("API_LYFT-PROD_KEY", "envkey");
    SetEnv("API_NOTIFICATION_PORTAL-URL", "https://portal.example");
    // A variable holds plain text, so a list is written with blanks between its entries.
    SetEnv("API_HTTP_AUTH_FRONTEND-URLS", "https://a.example https://b.example");
    SetEnv("API_APP_DOCS_YAML-PATH", "/docs/api.yaml");
    // Underscores do not stand for hyphens, and names are case-sensitive.
    SetEnv("API_DB_MAX_LIFE_MINUTES", "7");
    SetEnv("api_cache_pass", "lower");
    auto c = MustRead();
    EXPECT_EQ(c->DB.Host, "envhost");
    EXPECT_EQ(c->DB.User, "fileuser");
    // 42 comes from the name with hyphens. A result of 7 would mean that underscores were taken
    // for hyphens, and 3 that the file had won.
    EXPECT_EQ(c->DB.MaxLifeInMinutes, 42);
    EXPECT_EQ(c->LyftProd.Lyft.Client, "envkey");
    EXPECT_EQ(c->Notification.PortalURL, "https://portal.example");
    EXPECT_EQ(c->HTTP.Auth.FrontendURLs, (std::vector<std::string>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(c->App.Docs.YAMLPath, "/docs/api.yaml");
    EXPECT_EQ(c->Cache.Pass, "p");
}

TEST_F(ConfigTest, EveryKeyHasItsVariable) {
    Write("config.json", "{}");
    // get picks the one field that the variable should fill and gives it as text. The values
    // differ from the defaults, so a name that has no effect cannot pass by chance.
    struct Row {
        const char* var;
        const char* value;
        std::function<std::string(const Config&)> get;
    } rows[] = {
        {"API_APP_NAME", "n", [](const Config& c) { return c.App.Name; }},
        {"API_APP_DEBUG", "true", [](const Config& c) { return std::to_string(c.App.Debug); }},
        {"API_APP_DISABLE-ZIP-VALIDATION", "1", [](const Config& c) { return std::to_string(c.App.DisableZipValidation); }},
        {"API_APP_DOCS_YAML-PATH", "y", [](const Config& c) { return c.App.Docs.YAMLPath; }},
        {"API_APP_DOCS_SWAGGER-PATH", "s", [](const Config& c) { return c.App.Docs.SwaggerPath; }},
        {"API_APP_SYSTEM-USER-UUID", "u", [](const Config& c) { return c.App.SystemUserUUID; }},
        {"API_DB_USER", "u", [](const Config& c) { return c.DB.User; }},
        {"API_DB_PASS", "p", [](const Config& c) { return c.DB.Pass; }},
        {"API_DB_NAME", "n", [](const Config& c) { return c.DB.Name; }},
        {"API_DB_HOST", "h", [](const Config& c) { return c.DB.Host; }},
        {"API_DB_PORT", "1", [](const Config& c) { return std::to_string(c.DB.Port); }},
        {"API_DB_MAX-LIFE-MINUTES", "2", [](const Config& c) { return std::to_string(c.DB.MaxLifeInMinutes); }},
        {"API_DB_MAX-IDLE-CONNS", "3", [](const Config& c) { return std::to_string(c.DB.MaxIdleConns); }},
        {"API_DB_MAX-OPEN-CONNS", "4", [](const Config& c) { return std::to_string(c.DB.MaxOpenConns); }},
        {"API_HTTP_PORT", "5", [](const Config& c) { return std::to_string(c.HTTP.Port); }},
        {"API_HTTP_PREFIX", "/p", [](const Config& c) { return c.HTTP.Prefix; }},
        {"API_HTTP_AUTH_APP-KEY", "k", [](const Config& c) { return c.HTTP.Auth.AppKey; }},
        {"API_HTTP_AUTH_CERTIFICATE-PATH", "c", [](const Config& c) { return c.HTTP.Auth.CertificatePath; }},
        {"API_HTTP_AUTH_FRONTEND-URLS", "f", [](const Config& c) { return c.HTTP.Auth.FrontendURLs.at(0); }},
        {"API_HTTP_AUTH_PASSWORD-MEMORY-KIB", "9", [](const Config& c) { return std::to_string(c.HTTP.Auth.PasswordMemoryKiB); }},
        {"API_HTTP_AUTH_PASSWORD-PASSES", "3", [](const Config& c) { return std::to_string(c.HTTP.Auth.PasswordPasses); }},
        {"API_HTTP_IO-THREADS", "3", [](const Config& c) { return std::to_string(c.HTTP.IOThreads); }},
        {"API_LOG_LOG-TO-FILE", "T", [](const Config& c) { return std::to_string(c.Log.LogToFile); }},
        {"API_LOG_PATH", "l", [](const Config& c) { return c.Log.Path; }},
        {"API_AWS_S3-BUCKET", "b", [](const Config& c) { return c.Aws.S3Bucket; }},
        {"API_CACHE_SERVER", "s", [](const Config& c) { return c.Cache.Server; }},
        {"API_CACHE_PORT", "6", [](const Config& c) { return std::to_string(c.Cache.Port); }},
        {"API_CACHE_DB", "7", [](const Config& c) { return std::to_string(c.Cache.DB); }},
        {"API_CACHE_PASS", "p", [](const Config& c) { return c.Cache.Pass; }},
        {"API_CACHE_PREFIX", "x", [](const Config& c) { return c.Cache.Prefix; }},
        {"API_CACHE_DEFAULT-EXPIRATION", "8", [](const Config& c) { return std::to_string(c.Cache.DefaultExpiration.count()); }},
        {"API_CACHE_MASTER-NAME", "m", [](const Config& c) { return c.Cache.Master; }},
        {"API_TWILIO_ACCOUNT", "a", [](const Config& c) { return c.Twilio.Account; }},
        {"API_TWILIO_TOKEN", "tt", [](const Config& c) { return c.Twilio.Token; }},
        {"API_TWILIO_SENDER", "s", [](const Config& c) { return c.Twilio.Sender; }},
        {"API_TWILIO_TWIML-SID", "tt", [](const Config& c) { return c.Twilio.TwiMLSID; }},
        {"API_TWILIO_WEBHOOK-URL", "w", [](const Config& c) { return c.Twilio.WebhookURL; }},
        {"API_LYFT_KEY", "k", [](const Config& c) { return c.Lyft.Client; }},
        {"API_LYFT_SECRET", "s", [](const Config& c) { return c.Lyft.Secret; }},
        {"API_LYFT_TOKEN", "tt", [](const Config& c) { return c.Lyft.RefreshToken; }},
        {"API_LYFT_WEBHOOK-TOKEN", "w", [](const Config& c) { return c.Lyft.WebhookToken; }},
        {"API_LYFT-PROD_KEY", "k", [](const Config& c) { return c.LyftProd.Lyft.Client; }},
        {"API_LYFT-PROD_SECRET", "s", [](const Config& c) { return c.LyftProd.Lyft.Secret; }},
        {"API_LYFT-PROD_TOKEN", "tt", [](const Config& c) { return c.LyftProd.Lyft.RefreshToken; }},
        {"API_LYFT-PROD_USER-UUID", "u", [](const Config& c) { return c.LyftProd.UserUUID; }},
        {"API_ZRQ_URL", "u", [](const Config& c) { return c.ZRQ.URL; }},
        {"API_ZRQ_KEY", "k", [](const Config& c) { return c.ZRQ.APIKey; }},
        {"API_ZRQ_SECRET", "s", [](const Config& c) { return c.ZRQ.Secret; }},
        {"API_TANZO_URL", "u", [](const Config& c) { return c.Tanzo.URL; }},
        {"API_TANZO_KEY", "k", [](const Config& c) { return c.Tanzo.APIKey; }},
        {"API_TANZO_SECRET", "s", [](const Config& c) { return c.Tanzo.Secret; }},
        {"API_EMAIL_SERVER", "s", [](const Config& c) { return c.Email.Server; }},
        {"API_EMAIL_PORT", "9", [](const Config& c) { return std::to_string(c.Email.Port); }},
        {"API_EMAIL_USER", "u", [](const Config& c) { return c.Email.User; }},
        {"API_EMAIL_PASS", "p", [](const Config& c) { return c.Email.Pass; }},
        {"API_EMAIL_SENDER", "s", [](const Config& c) { return c.Email.Sender; }},
        {"API_GOOGLE-SHORTENER_API-KEY", "k", [](const Config& c) { return c.GoogleShortener.APIKey; }},
        {"API_GOOGLE-SHORTENER_CLIENT-ID", "c", [](const Config& c) { return c.GoogleShortener.ClientID; }},
        {"API_GOOGLE-SHORTENER_SECRET-KEY", "s", [](const Config& c) { return c.GoogleShortener.SecretKey; }},
        {"API_GOOGLE-SHORTENER_API-URL", "u", [](const Config& c) { return c.GoogleShortener.APIURL; }},
        {"API_ELIGIBILITY_URL", "u", [](const Config& c) { return c.Eligibility.Url; }},
        {"API_ELIGIBILITY_DEFAULT-NPI", "n", [](const Config& c) { return c.Eligibility.DefaultNPI; }},
        {"API_ELIGIBILITY_DEFAULT-PROVIDER-NAME", "p", [](const Config& c) { return c.Eligibility.DefaultProviderName; }},
        {"API_NOTIFICATION_PORTAL-URL", "p", [](const Config& c) { return c.Notification.PortalURL; }},
        {"API_NOTIFICATION_RESET-URL", "r", [](const Config& c) { return c.Notification.ResetURL; }},
        {"API_NOTIFICATION_COPY-PHONE", "p", [](const Config& c) { return c.Notification.CopyPhone; }},
        {"API_NOTIFICATION_COPY-EMAIL", "e", [](const Config& c) { return c.Notification.CopyEmail; }},
        {"API_MAPS_CLIENT-ID", "c", [](const Config& c) { return c.Maps.ClientID; }},
        {"API_MAPS_SIGNING-KEY", "k", [](const Config& c) { return c.Maps.SigningKey; }},
        {"API_PROVIDER-DIRECTORY_URL", "u", [](const Config& c) { return c.ProviderDirectory.URL; }},
        {"API_PROVIDER-DIRECTORY_API-KEY", "k", [](const Config& c) { return c.ProviderDirectory.APIKey; }},
    };
    // The file is an empty object, so this is the expected record whenever no variable is set.
    std::string empty = Describe(Config{});
    for (const auto& r : rows) {
        SetEnv(r.var, r.value);
        auto c = MustRead();
        std::string want = r.value;
        // std::to_string turns a true flag into 1, so the spellings of true used in the rows are
        // expected as 1.
        if (want == "true" || want == "T") want = "1";
        EXPECT_EQ(r.get(*c), want) << r.var;
        ::unsetenv(r.var);
        // With the variable gone, the next Read has to give the default record again: nothing is
        // carried over from one call to the next. This also keeps the rows apart. TearDown can
        // still restore the variable, as SetEnv has recorded it.
        EXPECT_EQ(Describe(*MustRead()), empty) << r.var;
    }
}

// ---- keys ----

TEST_F(ConfigTest, KeysMatchWithoutRegardToCaseAndMayHoldPoints) {
    // The same key can be written in several shapes. http.auth.app-key is split after http,
    // http.auth.frontend-urls is one key at the top, and certificate-path sits in nested sections.
    // All three have to be found in one document.
    Write("config.json", R"({
        "DB": {"Host": "h", "MAX-LIFE-MINUTES": 5},
        "http": {"Auth.App-Key": "k", "auth": {"certificate-path": "c"}},
        "http.auth.frontend-urls": ["a"],
        "App.Docs": {"yaml-path": "y"},
        "app": {"docs": {"swagger-path": "s"}},
        "cache": {"server": {"nested": 1}, "port": null},
        "email": "not a section",
        "twilio.account": "flat", "TWILIO": {"account": "nested"}
    })");
    auto c = MustRead();
    EXPECT_EQ(c->DB.Host, "h");
    EXPECT_EQ(c->DB.MaxLifeInMinutes, 5);
    EXPECT_EQ(c->HTTP.Auth.AppKey, "k");
    EXPECT_EQ(c->HTTP.Auth.CertificatePath, "c");
    EXPECT_EQ(c->HTTP.Auth.FrontendURLs, std::vector<std::string>{"a"});
    EXPECT_EQ(c->App.Docs.YAMLPath, "y");
    // App.Docs matches the start of this key but has no swagger-path. The lookup then has to go on
    // with the shorter prefix app and find docs inside it.
    EXPECT_EQ(c->App.Docs.SwaggerPath, "s");
    EXPECT_EQ(c->Cache.Server, "");  // a section where a value is expected
    EXPECT_EQ(c->Cache.Port, 0);
    // email holds text where a section belongs, so the keys below it count as missing and the read
    // still succeeds.
    EXPECT_EQ(c->Email.Server, "");
    EXPECT_EQ(c->Twilio.Account, "flat");  // the longest written prefix wins
}

TEST_F(ConfigTest, MissingSectionReadsAsZero) {
    Write("config.yaml", "app:\n  name: x\n");
    auto c = MustRead();
    EXPECT_FALSE(c->Log.LogToFile);
    EXPECT_EQ(c->Log.Path, "");
    // A default record with the one setting from the file shows that the absent sections have left
    // every compared field alone.
    Config want;
    want.App.Name = "x";
    EXPECT_EQ(Describe(*c), Describe(want));
}

// ---- conversions ----

TEST_F(ConfigTest, IntegerFromText) {
    // The file gives 1, so a 0 for unreadable text shows that the variable still counts: a bad
    // value reads as zero and does not fall back to the file.
    Write("config.json", R"({"db": {"port": 1}})");
    // The prefix chooses the base, and a bare leading 0 means octal: 0755 is 7*64 + 5*8 + 5 = 493,
    // while 08080 fails because 8 is no octal digit. 0x0CEA is 12*256 + 14*16 + 10 = 3306. One
    // underscore may stand between digits or after the prefix, but not at the start, at the end or
    // doubled. Values beyond 64 bits give 0 instead of being clamped.
    struct Row {
        std::string text;
        int64_t want;
    } rows[] = {
        {"3306", 3306}, {"0x0CEA", 3306}, {"0X0cea", 3306}, {"3306a", 0}, {"08080", 0}, {"0755", 493},
        {"0o17", 15}, {"0O17", 15}, {"0b101", 5}, {"0B101", 5}, {"0b", 0}, {"0x", 0}, {"0", 0},
        {"00", 0}, {"-42", -42}, {"+7", 7}, {"+-7", 0}, {"--7", 0}, {"-", 0}, {" 42", 0}, {"42 ", 0},
        {"1_000", 1000}, {"0x_1F", 31}, {"0_7", 7}, {"_1000", 0}, {"1000_", 0}, {"1__0", 0},
        {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0},
        {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", 0},
        {"0x7fffffffffffffff", INT64_MAX}, {"18446744073709551616", 0}, {"3306.0", 0}, {"1e3", 0},
        {"twelve", 0}, {"0x1g", 0}, {"09", 0}, {"0b102", 0},
    };
    for (const auto& r : rows) {
        SetEnv("API_DB_PORT", r.text);
        EXPECT_EQ(MustRead()->DB.Port, r.want) << r.text;
    }
}

TEST_F(ConfigTest, IntegerFromFileValues) {
    // Numbers in the file follow other rules than text. A fraction is cut toward zero, so 3306.9
    // gives 3306 and -2.5 gives -2, and 1e3 is 1000, though the text 1e3 reads as 0. A quoted
    // value is text and follows the text rules. Flags, lists, sections and numbers out of range
    // give 0.
    struct Row {
        std::string json;
        int64_t want;
    } rows[] = {
        {"3306", 3306}, {"-12", -12}, {"3306.9", 3306}, {"-2.5", -2}, {"1e3", 1000}, {"1e30", 0},
        {"-1e30", 0}, {"18446744073709551615", 0}, {"true", 0}, {"false", 0}, {"\"0x0CEA\"", 3306},
        {"\"3306a\"", 0}, {"[1]", 0}, {"{\"a\": 1}", 0}, {"null", 0},
    };
    for (const auto& r : rows) {
        Clear();
        Write("config.json", "{\"db\": {\"port\": " + r.json + "}}");
        EXPECT_EQ(MustRead()->DB.Port, r.want) << r.json;
    }
}

TEST_F(ConfigTest, FlagConversions) {
    Write("config.json", "{}");
    // Only these fixed spellings count. tRue mixes case in a way that is not among them, and
    // blanks are not trimmed, so both read as false.
    struct Row {
        std::string text;
        bool want;
    } rows[] = {
        {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
        {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
        {"yes", false}, {"on", false}, {"Y", false}, {"tRue", false}, {"2", false}, {" true", false},
        {"true ", false},
    };
    for (const auto& r : rows) {
        SetEnv("API_APP_DEBUG", r.text);
        EXPECT_EQ(MustRead()->App.Debug, r.want) << r.text;
    }
    ::unsetenv("API_APP_DEBUG");
    // The variable had to be removed first, as it would win over every file below. A number in the
    // file is no flag: 1 gives false here, while the text 1 gives true above.
    struct FileRow {
        std::string json;
        bool want;
    } fileRows[] = {
        {"true", true}, {"false", false}, {"\"T\"", true}, {"\"yes\"", false}, {"1", false},
        {"0", false}, {"[true]", false}, {"null", false},
    };
    for (const auto& r : fileRows) {
        Clear();
        Write("config.json", "{\"app\": {\"debug\": " + r.json + "}}");
        EXPECT_EQ(MustRead()->App.Debug, r.want) << r.json;
    }
}

TEST_F(ConfigTest, DurationConversions) {
    Write("config.json", "{}");
    // Durations are counted in nanoseconds, so this is one second.
    const int64_t s = 1000000000;
    // Text without a unit is a count of nanoseconds, cut to a whole number: 600 gives 600 and 1.5
    // gives 1. With units the parts add up: 1h30m is 3600 + 1800 = 5400 seconds. A sign may stand
    // only at the front, so 1h-30m gives 0. The two byte sequences before s are the micro sign and
    // the Greek letter mu. 2562047h47m16.854775807s is exactly the largest 64-bit count; more than
    // that gives 0.
    struct Row {
        std::string text;
        int64_t want;
    } rows[] = {
        {"10m", 600 * s}, {"1h30m", 5400 * s}, {"1.5h", 5400 * s}, {"600", 600}, {"-5", -5},
        {"1.5", 1}, {"0", 0}, {"-0", 0}, {"+0", 0}, {"2ns", 2}, {"2us", 2000}, {"2\xC2\xB5s", 2000},
        {"2\xCE\xBCs", 2000}, {"3ms", 3000000}, {"-1.5s", -1500000000}, {"+3s", 3 * s}, {".5s", s / 2},
        {"5.s", 5 * s}, {"1h-30m", 0}, {"10x", 0}, {"abc", 0}, {"s", 0}, {"1", 1}, {"1d", 0}, {"1 h", 0},
        {".s", 0}, {"1.2.3s", 0}, {"1e3", 0}, {"0.000000001s", 1}, {"1.0000000001s", s},
        {"9223372036854775807ns", INT64_MAX}, {"9223372036854775808ns", 0},
        {"-9223372036854775808ns", INT64_MIN}, {"2562047h47m16.854775807s", INT64_MAX},
        {"2562048h", 0}, {"9223372036854775807", INT64_MAX}, {"99999999999999999999ns", 0},
    };
    for (const auto& r : rows) {
        SetEnv("API_CACHE_DEFAULT-EXPIRATION", r.text);
        EXPECT_EQ(MustRead()->Cache.DefaultExpiration.count(), r.want) << r.text;
        // Calls the conversion directly as well, so a failure shows whether the parsing itself or
        // the way from the variable to the field is at fault.
        EXPECT_EQ(DurationFromText(r.text).count(), r.want) << r.text;
    }
    ::unsetenv("API_CACHE_DEFAULT-EXPIRATION");
    // A bare number in the file is also in nanoseconds and loses its fraction, so 1.9 gives 1. A
    // number too large for the count gives 0.
    struct FileRow {
        std::string json;
        int64_t want;
    } fileRows[] = {
        {"600", 600}, {"1.9", 1}, {"-3", -3}, {"\"10m\"", 600 * s}, {"true", 0}, {"[1]", 0}, {"1e300", 0},
    };
    for (const auto& r : fileRows) {
        Clear();
        Write("config.json", "{\"cache\": {\"default-expiration\": " + r.json + "}}");
        EXPECT_EQ(MustRead()->Cache.DefaultExpiration.count(), r.want) << r.json;
    }
}

TEST_F(ConfigTest, ListConversions) {
    Write("config.json", "{}");
    using L = std::vector<std::string>;
    // Any run of white space separates entries, including the Unicode blanks written as bytes
    // here; a comma does not. The literals are split because a hex escape would take a following b
    // or c as another digit. Text of blanks alone gives an empty list.
    struct Row {
        std::string text;
        L want;
    } rows[] = {
        {"a b", {"a", "b"}},
        {"  a\t\n b\r\n", {"a", "b"}},
        {"one", {"one"}},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x83" "d", {"a", "b", "c", "d"}},
        {"a,b", {"a,b"}},
        {"   ", {}},
    };
    for (const auto& r : rows) {
        SetEnv("API_HTTP_AUTH_FRONTEND-URLS", r.text);
        EXPECT_EQ(MustRead()->HTTP.Auth.FrontendURLs, r.want) << r.text;
    }
    ::unsetenv("API_HTTP_AUTH_FRONTEND-URLS");
    // Entries of a real list are not split, so "x y" stays whole. Null, a list or a section inside
    // it becomes an empty entry and keeps its place, so seven values give seven entries. A single
    // text is split at blanks, while a single number or flag gives no entries.
    struct FileRow {
        std::string json;
        L want;
    } fileRows[] = {
        {R"(["x y", 1, 2.5, true, null, [1], {"a": 1}])", {"x y", "1", "2.5", "true", "", "", ""}},
        {R"("a b")", {"a", "b"}},
        {"[]", {}},
        {"5", {}},
        {"true", {}},
    };
    for (const auto& r : fileRows) {
        Clear();
        Write("config.json", "{\"http\": {\"auth\": {\"frontend-urls\": " + r.json + "}}}");
        EXPECT_EQ(MustRead()->HTTP.Auth.FrontendURLs, r.want) << r.json;
    }
}

TEST_F(ConfigTest, TextFromFileValues) {
    // Numbers become plain decimal text without an exponent: 1e21 is written with all its zeros
    // and 1e-7 as 0.0000001. 18446744073709551615, the largest unsigned 64-bit value, has to keep
    // every digit, which a detour through a double would not allow. Null, lists and sections give
    // empty text.
    struct Row {
        std::string json;
        std::string want;
    } rows[] = {
        {"\"secret\"", "secret"}, {"3306", "3306"}, {"-7", "-7"}, {"1.5", "1.5"}, {"1e21", "1000000000000000000000"},
        {"0.000001", "0.000001"}, {"1e-7", "0.0000001"}, {"18446744073709551615", "18446744073709551615"},
        {"true", "true"}, {"false", "false"}, {"null", ""}, {"[1, 2]", ""}, {"{\"a\": 1}", ""},
        {"\"\"", ""},
    };
    for (const auto& r : rows) {
        Clear();
        Write("config.json", "{\"db\": {\"pass\": " + r.json + "}}");
        EXPECT_EQ(MustRead()->DB.Pass, r.want) << r.json;
    }
}

TEST_F(ConfigTest, YAMLScalarTyping) {
    // Plain values are typed by YAML before they are converted to the field's type, while quoted
    // ones stay text. A text field can therefore show a number in another form than the one
    // written.
    Write("config.yaml", R"(db:
  pass: "0123"
  user: 0x10
  name: 1e3
  host: yes
  port: '3306'
app:
  debug: True
  disable-zip-validation: "true"
  name: |
    two
    lines
cache:
  default-expiration: 1_000
  pass: !!str 12
  prefix: ~
  server: .inf
http:
  auth:
    frontend-urls:
      - a
      - 1
log:
  log-to-file: on
)");
    auto c = MustRead();
    // The quotes keep the leading zero.
    EXPECT_EQ(c->DB.Pass, "0123");
    // Unquoted 0x10 is a number to YAML, so the text is its decimal form, 16.
    EXPECT_EQ(c->DB.User, "16");
    EXPECT_EQ(c->DB.Name, "1000");
    // yes is plain text here and not a flag; the same holds for on, which is why LogToFile is
    // expected to be false below.
    EXPECT_EQ(c->DB.Host, "yes");
    EXPECT_EQ(c->DB.Port, 3306);
    EXPECT_TRUE(c->App.Debug);
    EXPECT_TRUE(c->App.DisableZipValidation);
    // The bar keeps line breaks, including the last one, and removes the indentation of the block.
    EXPECT_EQ(c->App.Name, "two\nlines\n");
    EXPECT_EQ(c->Cache.DefaultExpiration.count(), 1000);
    // The tag makes the plain 12 a text.
    EXPECT_EQ(c->Cache.Pass, "12");
    EXPECT_EQ(c->Cache.Prefix, "");
    // .inf is YAML's spelling of infinity, and its text form has a sign.
    EXPECT_EQ(c->Cache.Server, "+Inf");
    EXPECT_EQ(c->HTTP.Auth.FrontendURLs, (std::vector<std::string>{"a", "1"}));
    EXPECT_FALSE(c->Log.LogToFile);
}

TEST_F(ConfigTest, YAMLAnchorsAndMergeKeys) {
    // The merge key brings the keys of the lyft section into lyft-prod. Keys written in lyft-prod
    // itself win over merged ones, so token is prod while key and secret come from the anchor.
    Write("config.yaml", R"(lyft: &base
  key: k
  secret: s
  token: t
lyft-prod:
  <<: *base
  token: prod
)");
    auto c = MustRead();
    EXPECT_EQ(c->Lyft.Client, "k");
    EXPECT_EQ(c->LyftProd.Lyft.Client, "k");
    EXPECT_EQ(c->LyftProd.Lyft.Secret, "s");
    EXPECT_EQ(c->LyftProd.Lyft.RefreshToken, "prod");
}

TEST_F(ConfigTest, HCLSyntax) {
    // The db blocks add up instead of replacing each other: host comes from the second, which
    // overrides h1, port also from the second, and name from the last. The empty block with labels
    // does not keep name from being set. http "auth" is a block with a label and equals an auth
    // section within http.
    Write("config.hcl", R"HCL(
db {
  host = "h1"
}
db { host = "h2", port = 0x0CEA }
"DB" "Name" { }
db = { name = "rides" }
http "auth" {
  app-key = "escapes \"\t\u00e9\U0001F600\x41\101 ${var.x}"
  frontend-urls = [
    "a",  # first
    "b",
  ]
}
app {
  name = <<EOF
  two
    lines
EOF
  docs {
    yaml-path = <<-DOC
      indented
        more
      DOC
  }
}
cache { port = -12, db = 1.9e1, default-expiration = 600, prefix = 1.5 }
log { log-to-file = true }
)HCL");
    auto c = MustRead();
    EXPECT_EQ(c->DB.Host, "h2");
    EXPECT_EQ(c->DB.Port, 3306);
    EXPECT_EQ(c->DB.Name, "rides");
    // The hex escape 41 and the octal escape 101 both mean A, and ${var.x} is kept as written, not
    // evaluated. The expected text is split before AA because A is a hex digit and would be read
    // as part of the escape before it.
    EXPECT_EQ(c->HTTP.Auth.AppKey, "escapes \"\t\xC3\xA9\xF0\x9F\x98\x80" "AA ${var.x}");
    EXPECT_EQ(c->HTTP.Auth.FrontendURLs, (std::vector<std::string>{"a", "b"}));
    // A heredoc with << keeps the indentation of its lines.
    EXPECT_EQ(c->App.Name, "  two\n    lines\n");
    // With <<- the common indentation of six blanks is removed, so the second line, which has
    // eight, keeps two.
    EXPECT_EQ(c->App.Docs.YAMLPath, "indented\n  more\n");
    EXPECT_EQ(c->Cache.Port, -12);
    // 1.9e1 is 19, a whole number in spite of its notation.
    EXPECT_EQ(c->Cache.DB, 19);
    EXPECT_EQ(c->Cache.DefaultExpiration.count(), 600);
    EXPECT_EQ(c->Cache.Prefix, "1.5");
    EXPECT_TRUE(c->Log.LogToFile);
}

TEST_F(ConfigTest, PropertiesSyntax) {
    // One line for each rule of the format: both comment signs, the separators =, : and blank,
    // continued lines, escapes, and line ends of all three kinds, including the lone carriage
    // return after the lyft-prod key.
    Write("config.properties",
          "# comment\n"
          "   ! another comment\n"
          "db.host = h1\n"
          "db.host=h2\n"
          "db.user:u\n"
          "db.name   n  \n"
          "db.pass = a\\\n"
          "     b\\\\\n"
          "DB.Port = 0x0CEA\n"
          "app.name = tab\\there\\nline \\u00e9\\ud83d\\ude00\\:\\=\n"
          "app.docs.yaml-path\\ with\\ blank = no\n"
          "app.docs.swagger-path = \\\n"
          "  continued\r\n"
          "lyft-prod.key\t=\tk\r"
          "http.auth.frontend-urls = a b  c\n"
          "log.log-to-file = true\n"
          "cache.default-expiration = 10m\n");
    auto c = MustRead();
    EXPECT_EQ(c->DB.Host, "h2");
    EXPECT_EQ(c->DB.User, "u");
    // Blanks before a value are dropped but those after it belong to it.
    EXPECT_EQ(c->DB.Name, "n  ");
    // The first backslash stands before a line end and joins the next line, whose leading blanks
    // are dropped. The doubled one at the end is an escaped backslash and joins nothing, so
    // DB.Port on the next line is still read.
    EXPECT_EQ(c->DB.Pass, "ab\\");
    EXPECT_EQ(c->DB.Port, 3306);
    EXPECT_EQ(c->App.Name, "tab\there\nline \xC3\xA9\xF0\x9F\x98\x80:=");
    // Escaped blanks do not end the key, so that line sets a key with blanks in its name and
    // leaves app.docs.yaml-path unset.
    EXPECT_EQ(c->App.Docs.YAMLPath, "");
    EXPECT_EQ(c->App.Docs.SwaggerPath, "continued");
    EXPECT_EQ(c->LyftProd.Lyft.Client, "k");
    EXPECT_EQ(c->HTTP.Auth.FrontendURLs, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(c->Log.LogToFile);
    EXPECT_EQ(c->Cache.DefaultExpiration, 10min);
}

// ---- one configuration in every format ----

const char* kJSON = R"({
  "app": {"name": "portal", "debug": true, "disable-zip-validation": false,
          "docs": {"yaml-path": "/d/api.yaml", "swagger-path": "/d/swagger"},
          "system-user-uuid": "11111111-2222-3333-4444-555555555555"},
  "DB": {"user": "u", "pass": "p w", "name": "rides", "host": "db.local", "port": 3306,
         "max-life-minutes": 5, "max-idle-conns": "0x0A", "max-open-conns": 20},
  "http": {"port": 8080, "prefix": "/api", "auth.app-key": "appkey",
           "auth": {"certificate-path": "/k/key.pem", "frontend-urls": ["https://a.example", "https://b.example"]}},
  "log": {"log-to-file": "true", "path": "/var/log/portal.log"},
  "aws": {"s3-bucket": "bucket"},
  "cache": {"server": "sentinel.local", "port": 26379, "db": 2, "pass": "cp", "prefix": "portal:",
            "default-expiration": "1h30m", "master-name": "mymaster"},
  "twilio": {"account": "AC1", "token": "tok", "sender": "+15550001111", "twiml-sid": "AP1",
             "webhook-url": "https://portal.example/v1/twilio"},
  "lyft": {"key": "lk", "secret": "ls", "token": "lt", "webhook-token": "lw"},
  "lyft-prod": {"key": "pk", "secret": "ps", "token": "pt", "user-uuid": "pu"},
  "zrq": {"url": "https://zrq.example", "key": "zk", "secret": "zs"},
  "tanzo": {"url": "https://tanzo.example", "key": "tk", "secret": "ts"},
  "email": {"server": "smtp.example", "port": 587, "user": "eu", "pass": "ep", "sender": "noreply@example.com"},
  "google-shortener": {"api-key": "gk", "client-id": "gc", "secret-key": "gs"},
  "eligibility": {"url": "https://elig.example", "default-npi": "1234567890", "default-provider-name": "Clinic"},
  "notification": {"portal-url": "https://portal.example", "reset-url": "https://portal.example/reset",
                   "copy-phone": "+15550002222", "copy-email": "copy@example.com"},
  "maps": {"client-id": "mc", "signing-key": "ms"},
  "provider-directory": {"url": "https://dir.example", "api-key": "dk"}
})";

// The settings of the JSON text. The quotes around auth.app-key make it one key with a point in
// it; unquoted, it would already create a table auth, and the inline table auth below would be a
// duplicate. system-user-uuid stands before [app.docs] because a table header takes in all keys
// after it.
const char* kTOML = R"(
[app]
name = "portal"
debug = true
disable-zip-validation = false
system-user-uuid = "11111111-2222-3333-4444-555555555555"
[app.docs]
yaml-path = "/d/api.yaml"
swagger-path = "/d/swagger"
[DB]
user = "u"
pass = "p w"
name = "rides"
host = "db.local"
port = 3306
max-life-minutes = 5
max-idle-conns = "0x0A"
max-open-conns = 20
[http]
port = 8080
prefix = "/api"
"auth.app-key" = "appkey"
auth = { certificate-path = "/k/key.pem", frontend-urls = ["https://a.example", "https://b.example"] }
[log]
log-to-file = "true"
path = "/var/log/portal.log"
[aws]
s3-bucket = "bucket"
[cache]
server = "sentinel.local"
port = 26379
db = 2
pass = "cp"
prefix = "portal:"
default-expiration = "1h30m"
master-name = "mymaster"
[twilio]
account = "AC1"
token = "tok"
sender = "+15550001111"
twiml-sid = "AP1"
webhook-url = "https://portal.example/v1/twilio"
[lyft]
key = "lk"
secret = "ls"
token = "lt"
webhook-token = "lw"
[lyft-prod]
key = "pk"
secret = "ps"
token = "pt"
user-uuid = "pu"
[zrq]
url = "https://zrq.example"
key = "zk"
secret = "zs"
[tanzo]
url = "https://tanzo.example"
key = "tk"
secret = "ts"
[email]
server = "smtp.example"
port = 587
user = "eu"
pass = "ep"
sender = "noreply@example.com"
[google-shortener]
api-key = "gk"
client-id = "gc"
secret-key = "gs"
[eligibility]
url = "https://elig.example"
default-npi = "1234567890"
default-provider-name = "Clinic"
[notification]
portal-url = "https://portal.example"
reset-url = "https://portal.example/reset"
copy-phone = "+15550002222"
copy-email = "copy@example.com"
[maps]
client-id = "mc"
signing-key = "ms"
[provider-directory]
url = "https://dir.example"
api-key = "dk"
)";

// Some quotes here are needed. Without them sender would be a number and lose its plus sign, and
// the colon at the end of the cache prefix would be read as a mapping.
const char* kYAML = R"(
app:
  name: portal
  debug: true
  disable-zip-validation: false
  docs:
    yaml-path: /d/api.yaml
    swagger-path: /d/swagger
  system-user-uuid: 11111111-2222-3333-4444-555555555555
DB:
  user: u
  pass: p w
  name: rides
  host: db.local
  port: 3306
  max-life-minutes: 5
  max-idle-conns: "0x0A"
  max-open-conns: 20
http:
  port: 8080
  prefix: /api
  auth.app-key: appkey
  auth:
    certificate-path: /k/key.pem
    frontend-urls: [https://a.example, https://b.example]
log:
  log-to-file: "true"
  path: /var/log/portal.log
aws:
  s3-bucket: bucket
cache:
  server: sentinel.local
  port: 26379
  db: 2
  pass: cp
  prefix: "portal:"
  default-expiration: 1h30m
  master-name: mymaster
twilio:
  account: AC1
  token: tok
  sender: "+15550001111"
  twiml-sid: AP1
  webhook-url: https://portal.example/v1/twilio
lyft:
  key: lk
  secret: ls
  token: lt
  webhook-token: lw
lyft-prod:
  key: pk
  secret: ps
  token: pt
  user-uuid: pu
zrq:
  url: https://zrq.example
  key: zk
  secret: zs
tanzo:
  url: https://tanzo.example
  key: tk
  secret: ts
email:
  server: smtp.example
  port: 587
  user: eu
  pass: ep
  sender: noreply@example.com
google-shortener:
  api-key: gk
  client-id: gc
  secret-key: gs
eligibility:
  url: https://elig.example
  default-npi: "1234567890"
  default-provider-name: Clinic
notification:
  portal-url: https://portal.example
  reset-url: https://portal.example/reset
  copy-phone: "+15550002222"
  copy-email: copy@example.com
maps:
  client-id: mc
  signing-key: ms
provider-directory:
  url: https://dir.example
  api-key: dk
)";

// This format knows only text, so port, flags and duration all go through the conversions from
// text. Sections exist only as points in the names, and the URL list is one continued line that is
// split at the blanks.
const char* kProperties = R"(# the same settings as properties
app.name = portal
app.debug = true
app.disable-zip-validation = false
app.docs.yaml-path = /d/api.yaml
app.docs.swagger-path = /d/swagger
app.system-user-uuid = 11111111-2222-3333-4444-555555555555
DB.user = u
DB.pass = p w
DB.name = rides
DB.host = db.local
DB.port = 3306
DB.max-life-minutes = 5
DB.max-idle-conns = 0x0A
DB.max-open-conns = 20
http.port = 8080
http.prefix = /api
http.auth.app-key = appkey
http.auth.certificate-path = /k/key.pem
http.auth.frontend-urls = https://a.example \
                          https://b.example
log.log-to-file = true
log.path = /var/log/portal.log
aws.s3-bucket = bucket
cache.server = sentinel.local
cache.port = 26379
cache.db = 2
cache.pass = cp
cache.prefix = portal:
cache.default-expiration = 1h30m
cache.master-name = mymaster
twilio.account = AC1
twilio.token = tok
twilio.sender = +15550001111
twilio.twiml-sid = AP1
twilio.webhook-url = https://portal.example/v1/twilio
lyft.key = lk
lyft.secret = ls
lyft.token = lt
lyft.webhook-token = lw
lyft-prod.key = pk
lyft-prod.secret = ps
lyft-prod.token = pt
lyft-prod.user-uuid = pu
zrq.url = https://zrq.example
zrq.key = zk
zrq.secret = zs
tanzo.url = https://tanzo.example
tanzo.key = tk
tanzo.secret = ts
email.server = smtp.example
email.port = 587
email.user = eu
email.pass = ep
email.sender = noreply@example.com
google-shortener.api-key = gk
google-shortener.client-id = gc
google-shortener.secret-key = gs
eligibility.url = https://elig.example
eligibility.default-npi = 1234567890
eligibility.default-provider-name = Clinic
notification.portal-url = https://portal.example
notification.reset-url = https://portal.example/reset
notification.copy-phone = +15550002222
notification.copy-email = copy@example.com
maps.client-id = mc
maps.signing-key = ms
provider-directory.url = https://dir.example
provider-directory.api-key = dk
)";

// Mixes the ways to write a section on purpose of covering them together: blocks, an object after
// log =, a quoted key with a point for the bucket, notification in two blocks that have to be
// merged, and an empty labelled maps block before the real one. The result has to be the same as
// from the plainer texts.
const char* kHCL = R"HCL(
# the same settings in blocks
app {
  name = "portal"
  debug = true
  disable-zip-validation = false
  docs {
    yaml-path = "/d/api.yaml"
    swagger-path = "/d/swagger"
  }
  system-user-uuid = "11111111-2222-3333-4444-555555555555"
}
DB {
  user = "u"
  pass = "p w"
  name = "rides"
  host = "db.local"
  port = 3306
  max-life-minutes = 5
  max-idle-conns = "0x0A"
  max-open-conns = 20
}
http {
  port = 8080
  prefix = "/api"
  auth.app-key = "appkey"
  auth {
    certificate-path = "/k/key.pem"
    frontend-urls = ["https://a.example", "https://b.example",]
  }
}
log = { log-to-file = "true", path = "/var/log/portal.log" }
"aws.s3-bucket" = "bucket"
cache {
  server = "sentinel.local"
  port = 26379
  db = 2
  pass = "cp"
  prefix = "portal:"
  default-expiration = "1h30m"
  master-name = "mymaster"
}
twilio { account = "AC1"  token = "tok"  sender = "+15550001111"  twiml-sid = "AP1"  webhook-url = "https://portal.example/v1/twilio" }
lyft { key = "lk" secret = "ls" token = "lt" webhook-token = "lw" }
lyft-prod {
  key = "pk"
  secret = "ps"
  token = "pt"
  user-uuid = "pu"
}
zrq {
  url = "https://zrq.example"  // the exchange
  key = "zk"
  secret = "zs"
}
tanzo {
  url = "https://tanzo.example"
  /* key and secret */
  key = "tk"
  secret = "ts"
}
email {
  server = "smtp.example"
  port = 587
  user = "eu"
  pass = "ep"
  sender = "noreply@example.com"
}
google-shortener {
  api-key = "gk"
  client-id = "gc"
  secret-key = "gs"
}
eligibility {
  url = "https://elig.example"
  default-npi = "1234567890"
  default-provider-name = "Clinic"
}
notification {
  portal-url = "https://portal.example"
  reset-url = "https://portal.example/reset"
}
notification {
  copy-phone = "+15550002222"
  copy-email = "copy@example.com"
}
maps "client-id" {}
maps {
  client-id = "mc"
  signing-key = "ms"
}
provider-directory {
  url = "https://dir.example"
  api-key = "dk"
}
)HCL";

// The record that each of the texts above has to give. The braces fill members by position, so a
// change in the order of members in these types has to be followed here. Members left out at the
// end keep their defaults, as the texts do not set them.
Config Expected() {
    Config c;
    c.App = {"portal", true, {"/d/api.yaml", "/d/swagger"}, false, "11111111-2222-3333-4444-555555555555"};
    // The 10 is max-idle-conns, written as the text 0x0A or as the bare value in properties.
    c.DB = {"u", "p w", "rides", "db.local", 3306, 5, 10, 20};
    c.HTTP = {8080, "/api", {"appkey", "/k/key.pem", {"https://a.example", "https://b.example"}}};
    c.Log = {true, "/var/log/portal.log"};
    c.Aws = {"bucket"};
    // 1h30m is 90 minutes, which converts to the nanosecond count of the field.
    c.Cache = {"sentinel.local", 26379, 2, "cp", "portal:", std::chrono::minutes(90), "mymaster"};
    // The fifth value fills the member between TwiMLSID and WebhookURL. Without it the URL would
    // land one member too early.
    c.Twilio = {"AC1", "tok", "+15550001111", "AP1", "", "https://portal.example/v1/twilio"};
    c.Lyft = {"lk", "ls", "lt", "", "lw"};
    c.LyftProd = {{"pk", "ps", "pt"}, "pu"};
    c.ZRQ = {"https://zrq.example", "zk", "zs"};
    c.Tanzo = {"https://tanzo.example", "tk", "ts"};
    c.Email = {"smtp.example", 587, "eu", "ep", "noreply@example.com"};
    c.GoogleShortener = {"gk", "gc", "gs"};
    c.Eligibility = {"https://elig.example", "1234567890", "Clinic"};
    c.Notification = {"https://portal.example", "https://portal.example/reset", "+15550002222", "copy@example.com"};
    c.Maps = {"mc", "ms"};
    c.ProviderDirectory = {"https://dir.example", "dk"};
    return c;
}

TEST_F(ConfigTest, EveryFormatFillsTheSameRecord) {
    // The same text is read under each extension of its format, so .yml must behave like .yaml,
    // and .props and .prop like .properties.
    std::pair<std::string, const char*> files[] = {
        {"config.json", kJSON}, {"config.toml", kTOML}, {"config.yaml", kYAML}, {"config.yml", kYAML},
        {"config.properties", kProperties}, {"config.props", kProperties}, {"config.prop", kProperties},
        {"config.hcl", kHCL},
    };
    // Each format is compared with this fixed record and not with another format, so a mistake
    // common to all of them would show too.
    std::string want = Describe(Expected());
    for (const auto& [file, content] : files) {
        // config.json comes first in the search, so if it were left in place, every later row
        // would read it again and pass without testing its own file.
        Clear();
        Write(file, content);
        EXPECT_EQ(Describe(*MustRead()), want) << file;
    }
}

}  // namespace
}  // namespace config
