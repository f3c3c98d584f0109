/*
 * Builds the program's settings from one configuration file and the environment. Read looks for
 * the file in the working directory, parses it into a JSON tree whatever its format, and lets fill
 * copy each known key into a Config through Lookup. Environment variables win over the file, and a
 * key found in neither leaves its field as Config initialised it. SettingKeys runs the same fill
 * with a Lookup that only notes the keys, so the list of keys cannot drift from what is read. The
 * reader settings are shared by the whole process and set afresh by each Read.
 */
#include "infra/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "infra/config/convert.h"
#include "infra/config/formats.h"
#include "infra/textfmt/textfmt.h"

namespace config {

using json = nlohmann::json;

namespace {

// The process-wide reader settings.
struct ReaderSetup {
    // Without the underscore that Find puts after it.
    std::string envPrefix;
    // Without the extension, which search appends.
    std::string baseName;
    std::string directory;  // absolute
};

// Also the order of preference: with both config.json and config.yaml present, the JSON file is
// read and the other ignored. An extension added here needs its own branch in parseAs, which
// treats whatever it does not name as HCL.
constexpr const char* kExtensions[] = {"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl"};

// Lowers the first letter so that the text fits after a colon: "No such file or directory" becomes
// "no such file or directory". A word that starts with two capitals is taken for an abbreviation
// and kept.
std::string errnoText(int e) {
    std::string s = std::strerror(e);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Lexical clean-up of an absolute path: no empty, "." or ".." elements, no trailing slash.
std::string cleanPath(const std::string& p) {
    // For example, "/a//b/../c/." leaves the parts "a" and "c" and gives "/a/c". Symbolic links
    // are not resolved, so ".." removes the name before it and not the parent of the link's
    // target.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            // At the root there is nothing to remove, so "/.." stays "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The working directory, as the shell names it when $PWD still points there.
std::string workingDirectory() {
    struct stat dot {};
    const char* pwd = std::getenv("PWD");
    if (pwd && pwd[0] == '/' && ::stat(".", &dot) == 0) {
        struct stat st {};
        // The same device and inode prove that both names lead to the same directory. PWD is only
        // an inherited variable and may be stale, for instance after a change of directory by the
        // process itself.
        if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino)
            return cleanPath(pwd);
    }
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means that the buffer is too small, so it is doubled, from 4096 to 8192 and so
        // on. Another failure falls back to the relative ".".
        if (errno != ERANGE) return ".";
        buf.resize(buf.size() * 2);
    }
    // Goes through c_str() to stop at the terminating zero; the rest of the buffer is padding.
    return cleanPath(buf.c_str());
}

std::string joinPath(const std::string& dir, const std::string& name) {
    // The root already ends in a slash, so joining it like other directories would give "//name".
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool isFile(const std::string& path) {
    struct stat st {};
    // Symbolic links are followed, and whatever exists and is not a directory counts as a file.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

errors::Res<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"", std::make_shared<errors::TextError>("open " + path + ": " + errnoText(errno), "config.PathError")};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal has delivered nothing and is simply repeated.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno before the message is made.
            int e = errno;
            ::close(fd);
            return {"", std::make_shared<errors::TextError>("read " + path + ": " + errnoText(e), "config.PathError")};
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {std::move(out), nullptr};
}

errors::Res<json> parseAs(const std::string& ext, std::string_view text) {
    if (ext == "json") return ParseJSON(text);
    if (ext == "toml") return ParseTOML(text);
    if (ext == "yaml" || ext == "yml") return ParseYAML(text);
    if (ext == "properties" || ext == "props" || ext == "prop") return ParseProperties(text);
    return ParseHCL(text);
}

// Finds the configuration file of the base name; empty when there is none.
std::optional<std::pair<std::string, std::string>> search(const ReaderSetup& s) {
    // The first match ends the search; files of several formats are not merged.
    for (const char* ext : kExtensions) {
        std::string path = joinPath(s.directory, s.baseName + "." + ext);
        if (isFile(path)) return std::make_pair(path, std::string(ext));
    }
    return std::nullopt;
}

// A key's entry in the tree: the longest prefix of the key's words that names an entry, then the
// rest of the key inside that entry when it is a section.
const json* findIn(const json& src, const std::vector<std::string>& path, size_t from) {
    if (!src.is_object()) return nullptr;
    // With the path "http", "auth", "app-key" the names tried are "http.auth.app-key", then
    // "http.auth", then "http". A flat entry with dots in its name therefore wins over nested
    // sections.
    for (size_t i = path.size(); i > from; i--) {
        std::string key;
        for (size_t k = from; k < i; k++) key += (k > from ? "." : "") + path[k];
        auto it = src.find(key);
        if (it == src.end()) continue;
        // No words are left over, so this is the entry itself, of whatever type, null included.
        if (i == path.size()) return &*it;
        // If the section lacks the rest of the key, the loop goes on with a shorter prefix. An
        // entry that is not a section cannot hold the rest and is passed over.
        if (it->is_object())
            if (const json* r = findIn(*it, path, i)) return r;
    }
    return nullptr;
}

// Keeps references to the settings and the tree and a plain pointer to the key list, so it must
// not outlive them; both uses below create it just for one call of fill.
class Lookup {
public:
    Lookup(const ReaderSetup& setup, const json& tree, std::vector<std::string>* asked = nullptr)
        : setup_(setup), tree_(tree), asked_(asked) {}

    // The value of key from the environment or the file; nullopt when neither has it.
    std::optional<json> Find(std::string key) const {
        // In this mode neither the environment nor the tree is consulted, and the empty answer
        // leaves the field untouched.
        if (asked_) {
            asked_->push_back(key);
            return std::nullopt;
        }
        key = LowerKey(key);
        std::string env = setup_.envPrefix + "_" + key;
        // Dots become underscores and letters upper case, while a dash stays: with the prefix
        // "API", "db.port" is looked up as API_DB_PORT and "db.read-timeout" as
        // API_DB_READ-TIMEOUT.
        for (char& c : env) {
            if (c == '.') c = '_';
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        const char* v = std::getenv(env.c_str());
        // A variable that is set but empty counts as absent, so it cannot blank a value from the
        // file. The value is passed on as text, and the typed methods below convert it.
        if (v && *v) return json(std::string(v));
        std::vector<std::string> path;
        size_t i = 0;
        // Cuts the key at its dots: "db.port" becomes "db" and "port".
        for (;;) {
            size_t j = key.find('.', i);
            path.push_back(key.substr(i, j == std::string::npos ? std::string::npos : j - i));
            if (j == std::string::npos) break;
            i = j + 1;
        }
        const json* found = findIn(tree_, path, 0);
        // An explicit null in the file counts as absent, so the field keeps its initial value.
        if (!found || found->is_null()) return std::nullopt;
        return *found;
    }

    // Like its siblings below, writes the field only when a value was found; this is what
    // preserves the initial values of Config.
    void Text(const char* key, std::string& field) const {
        if (auto v = Find(key)) field = ToText(*v);
    }
    void Int(const char* key, int64_t& field) const {
        if (auto v = Find(key)) field = ToInt(*v);
    }
    void Flag(const char* key, bool& field) const {
        if (auto v = Find(key)) field = ToFlag(*v);
    }
    void List(const char* key, std::vector<std::string>& field) const {
        if (auto v = Find(key)) field = ToList(*v);
    }
    void Duration(const char* key, std::chrono::nanoseconds& field) const {
        if (auto v = Find(key)) field = config::ToDuration(*v);
    }

private:
    const ReaderSetup& setup_;
    const json& tree_;
    std::vector<std::string>* asked_;  // set: only note the keys asked for
};

// The one place that ties keys to fields: a setting missing here is neither read nor listed by
// SettingKeys, whose order is the order of these calls. Key and field names may differ, as with
// "cache.master-name" and Cache.Master, so renaming a field does not change its key.
void fill(const Lookup& l, Config& c) {
    l.Text("app.name", c.App.Name);
    l.Flag("app.debug", c.App.Debug);
    l.Flag("app.disable-zip-validation", c.App.DisableZipValidation);
    l.Text("app.docs.yaml-path", c.App.Docs.YAMLPath);
    l.Text("app.docs.swagger-path", c.App.Docs.SwaggerPath);
    l.Text("app.system-user-uuid", c.App.SystemUserUUID);

    l.Text("db.user", c.DB.User);
    l.Text("db.pass", c.DB.Pass);
    l.Text("db.name", c.DB.Name);
    l.Text("db.host", c.DB.Host);
    l.Int("db.port", c.DB.Port);
    // A plain number of minutes, unlike the time-outs below, which are read as durations.
    l.Int("db.max-life-minutes", c.DB.MaxLifeInMinutes);
    l.Int("db.max-idle-conns", c.DB.MaxIdleConns);
    l.Int("db.max-open-conns", c.DB.MaxOpenConns);
    l.Duration("db.connect-timeout", c.DB.ConnectTimeout);
    l.Duration("db.read-timeout", c.DB.ReadTimeout);
    l.Duration("db.write-timeout", c.DB.WriteTimeout);

    l.Int("http.port", c.HTTP.Port);
    l.Text("http.prefix", c.HTTP.Prefix);
    l.Text("http.auth.app-key", c.HTTP.Auth.AppKey);
    l.Text("http.auth.certificate-path", c.HTTP.Auth.CertificatePath);
    l.List("http.auth.frontend-urls", c.HTTP.Auth.FrontendURLs);
    l.Int("http.auth.password-memory-kib", c.HTTP.Auth.PasswordMemoryKiB);
    l.Int("http.auth.password-passes", c.HTTP.Auth.PasswordPasses);
    l.Duration("http.header-timeout", c.HTTP.HeaderTimeout);
    l.Duration("http.body-timeout", c.HTTP.BodyTimeout);
    l.Duration("http.idle-timeout", c.HTTP.IdleTimeout);
    l.Int("http.max-connections", c.HTTP.MaxConnections);
    l.Int("http.io-threads", c.HTTP.IOThreads);

    l.Flag("log.log-to-file", c.Log.LogToFile);
    l.Text("log.path", c.Log.Path);

    l.Text("aws.s3-bucket", c.Aws.S3Bucket);

    l.Text("cache.server", c.Cache.Server);
    l.Int("cache.port", c.Cache.Port);
    l.Int("cache.db", c.Cache.DB);
    l.Text("cache.pass", c.Cache.Pass);
    l.Text("cache.prefix", c.Cache.Prefix);
    l.Duration("cache.default-expiration", c.Cache.DefaultExpiration);
    l.Text("cache.master-name", c.Cache.Master);
    l.Text("cache.pubsub-master-name", c.Cache.PubSubMaster);

    l.Text("twilio.account", c.Twilio.Account);
    l.Text("twilio.token", c.Twilio.Token);
    l.Text("twilio.sender", c.Twilio.Sender);
    l.Text("twilio.twiml-sid", c.Twilio.TwiMLSID);
    l.Text("twilio.api-url", c.Twilio.APIURL);
    l.Text("twilio.webhook-url", c.Twilio.WebhookURL);

    l.Text("lyft.key", c.Lyft.Client);
    l.Text("lyft.secret", c.Lyft.Secret);
    l.Text("lyft.token", c.Lyft.RefreshToken);
    l.Text("lyft.api-url", c.Lyft.APIURL);
    l.Text("lyft.webhook-token", c.Lyft.WebhookToken);

    // The credentials sit one level deeper than their keys suggest, in LyftProd.Lyft, while the
    // user belongs to LyftProd itself.
    l.Text("lyft-prod.key", c.LyftProd.Lyft.Client);
    l.Text("lyft-prod.secret", c.LyftProd.Lyft.Secret);
    l.Text("lyft-prod.token", c.LyftProd.Lyft.RefreshToken);
    l.Text("lyft-prod.user-uuid", c.LyftProd.UserUUID);

    l.Text("zrq.url", c.ZRQ.URL);
    l.Text("zrq.key", c.ZRQ.APIKey);
    l.Text("zrq.secret", c.ZRQ.Secret);

    l.Text("tanzo.url", c.Tanzo.URL);
    l.Text("tanzo.key", c.Tanzo.APIKey);
    l.Text("tanzo.secret", c.Tanzo.Secret);

    l.Text("email.server", c.Email.Server);
    l.Int("email.port", c.Email.Port);
    l.Text("email.user", c.Email.User);
    l.Text("email.pass", c.Email.Pass);
    l.Text("email.sender", c.Email.Sender);

    l.Text("google-shortener.api-key", c.GoogleShortener.APIKey);
    l.Text("google-shortener.client-id", c.GoogleShortener.ClientID);
    l.Text("google-shortener.secret-key", c.GoogleShortener.SecretKey);
    l.Text("google-shortener.api-url", c.GoogleShortener.APIURL);

    l.Text("eligibility.url", c.Eligibility.Url);
    l.Text("eligibility.default-npi", c.Eligibility.DefaultNPI);
    l.Text("eligibility.default-provider-name", c.Eligibility.DefaultProviderName);

    l.Text("notification.portal-url", c.Notification.PortalURL);
    l.Text("notification.reset-url", c.Notification.ResetURL);
    l.Text("notification.copy-phone", c.Notification.CopyPhone);
    l.Text("notification.copy-email", c.Notification.CopyEmail);

    l.Text("maps.client-id", c.Maps.ClientID);
    l.Text("maps.signing-key", c.Maps.SigningKey);
    l.Text("maps.api-url", c.Maps.APIURL);

    l.Text("provider-directory.url", c.ProviderDirectory.URL);
    l.Text("provider-directory.api-key", c.ProviderDirectory.APIKey);
}

ReaderSetup& reader() {
    // Created on first use, so it is ready even for a call made while other globals are still
    // being initialised.
    static ReaderSetup r;
    return r;
}

}  // namespace

// Prepares the process-wide reader: environment prefix, base name and the search directory.
void setup() {
    ReaderSetup& r = reader();
    r.envPrefix = "API";
    // Has to be set again for each Read, because the fallback there changes the base name to
    // "config.local".
    r.baseName = "config";
    r.directory = workingDirectory();
}

std::vector<std::string> SettingKeys() {
    ReaderSetup none;
    // The Lookup refers to these placeholders but does not consult them while it is noting keys.
    json empty = json::object();
    std::vector<std::string> keys;
    Config ignored;
    fill(Lookup(none, empty, &keys), ignored);
    return keys;
}

errors::Res<std::shared_ptr<const Config>> Read() {
    setup();
    ReaderSetup& r = reader();
    auto found = search(r);
    if (!found) {
        // Tried only when no "config" file exists under any extension; the two are alternatives,
        // not layers. The changed name also ends up in the message below, which therefore names
        // "config.local" as not found.
        r.baseName = "config.local";
        found = search(r);
    }
    if (!found)
        return {nullptr, std::make_shared<errors::TextError>(
                             "Config File " + textfmt::Quote(r.baseName) + " Not Found in " +
                                 textfmt::Quote("[" + r.directory + "]"),
                             "config.ConfigFileNotFoundError")};
    auto text = readFile(found->first);
    // A file that was found but cannot be read or parsed ends the call; no other candidate is
    // tried in its place.
    if (text.err) return {nullptr, text.err};
    errors::Res<json> tree;
    // A parser may report failure by its result or by a std::exception; both end up in tree.err
    // and get the same message.
    try {
        tree = parseAs(found->second, text.value);
    } catch (const std::exception& e) {
        tree.err = errors::New(e.what());
    }
    if (tree.err)
        return {nullptr, std::make_shared<errors::TextError>("While parsing config: " + tree.err->Text(),
                                                             "config.ConfigParseError")};
    // Filled while still mutable, then handed out as a pointer to const, so the receivers can
    // share it without changing it.
    auto cfg = std::make_shared<Config>();
    fill(Lookup(r, tree.value), *cfg);
    return {std::move(cfg), nullptr};
}

}  // namespace config
