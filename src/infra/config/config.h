// The configuration record, read once at start from the "config" file and the environment.
//
// Every member starts at its zero value: there are no built-in defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/errors/errors.h"

namespace config {

struct DocsConfig {
    std::string YAMLPath;
    std::string SwaggerPath;
};

struct AppConfig {
    std::string Name;
    bool Debug = false;
    DocsConfig Docs;
    bool DisableZipValidation = false;
    std::string SystemUserUUID;  // app.system-user-uuid
};

struct DBConfig {
    std::string User;
    std::string Pass;
    std::string Name;
    std::string Host;
    int64_t Port = 0;
    int64_t MaxLifeInMinutes = 0;
    int64_t MaxIdleConns = 0;
    int64_t MaxOpenConns = 0;
    // Deadlines of the server's connections; zero: the connection layer's defaults.
    std::chrono::nanoseconds ConnectTimeout{0};  // db.connect-timeout
    std::chrono::nanoseconds ReadTimeout{0};     // db.read-timeout
    std::chrono::nanoseconds WriteTimeout{0};    // db.write-timeout
};

struct HTTPAuthConfig {
    std::string AppKey;
    std::string CertificatePath;
    std::vector<std::string> FrontendURLs;
    // The cost of the stored passwords' Argon2id hashes; zero: the defaults (19456 KiB, 2 passes).
    int64_t PasswordMemoryKiB = 0;  // http.auth.password-memory-kib
    int64_t PasswordPasses = 0;     // http.auth.password-passes
};

struct HTTPConfig {
    int64_t Port = 0;
    std::string Prefix;
    HTTPAuthConfig Auth;
    // Transport deadlines and the connection cap; zero: the transport's defaults.
    std::chrono::nanoseconds HeaderTimeout{0};  // http.header-timeout
    std::chrono::nanoseconds BodyTimeout{0};    // http.body-timeout
    std::chrono::nanoseconds IdleTimeout{0};    // http.idle-timeout
    int64_t MaxConnections = 0;                 // http.max-connections
    // I/O threads; zero: one per core the process may use.
    int64_t IOThreads = 0;                      // http.io-threads
};

struct LogConfig {
    bool LogToFile = false;
    std::string Path;
};

struct AwsConfig {
    std::string S3Bucket;
};

struct CacheConfig {
    std::string Server;
    int64_t Port = 0;
    int64_t DB = 0;
    std::string Pass;
    std::string Prefix;
    std::chrono::nanoseconds DefaultExpiration{0};
    std::string Master;
    // Master name of the in-app messages' Redis at the same Sentinel (cache.pubsub-master-name).
    std::string PubSubMaster = "iifzdl66";
};

struct TwilioConfig {
    std::string Account;
    std::string Token;
    std::string Sender;
    std::string TwiMLSID;
    // Base address of the SMS service's REST API; empty: the public address.
    std::string APIURL{};
    // The public URL of the incoming-SMS webhook exactly as the SMS service calls it (query
    // included): the signature of every incoming SMS is checked against it and Token.
    std::string WebhookURL{};
};

struct LyftConfig {
    std::string Client;
    std::string Secret;
    std::string RefreshToken;
    // Base address (scheme and host) of the ride-hailing API; empty: the public address.
    std::string APIURL{};
    // The key of the webhook's signatures (the service's verification token); read for the
    // sandbox record only (lyft.webhook-token). Empty: every webhook event is refused.
    std::string WebhookToken{};
};

struct LyftProdConfig {
    LyftConfig Lyft;
    std::string UserUUID;
};

struct ZRQConfig {
    std::string URL;
    std::string APIKey;
    std::string Secret;
};

struct TanzoConfig {
    std::string URL;
    std::string APIKey;
    std::string Secret;
};

struct EmailConfig {
    std::string Server;
    int64_t Port = 0;
    std::string User;
    std::string Pass;
    std::string Sender;
};

struct GoogleShortenerConfig {
    std::string APIKey;
    std::string ClientID;
    std::string SecretKey;
    // Base address (scheme and host) of the URL-shortener API; empty: the public address.
    std::string APIURL{};  // google-shortener.api-url
};

struct EligibilityConfig {
    std::string Url;
    std::string DefaultNPI;           // eligibility.default-npi
    std::string DefaultProviderName;  // eligibility.default-provider-name
};

// Deployment values of the notifications and links.
struct NotificationConfig {
    std::string PortalURL;   // notification.portal-url
    std::string ResetURL;    // notification.reset-url
    std::string CopyPhone;   // notification.copy-phone
    std::string CopyEmail;   // notification.copy-email
};

struct MapsConfig {
    std::string ClientID;    // maps.client-id
    std::string SigningKey;  // maps.signing-key
    // Base address (scheme and host) of the map web services; empty: the public address.
    std::string APIURL{};    // maps.api-url
};

struct ProviderDirectoryConfig {
    std::string URL;     // provider-directory.url
    std::string APIKey;  // provider-directory.api-key
};

struct Config {
    AppConfig App;
    DBConfig DB;
    HTTPConfig HTTP;
    LogConfig Log;
    AwsConfig Aws;
    CacheConfig Cache;
    TwilioConfig Twilio;
    LyftConfig Lyft;
    LyftProdConfig LyftProd;
    ZRQConfig ZRQ;
    TanzoConfig Tanzo;
    EmailConfig Email;
    GoogleShortenerConfig GoogleShortener;
    EligibilityConfig Eligibility;
    // Further settings.
    NotificationConfig Notification;
    MapsConfig Maps;
    ProviderDirectoryConfig ProviderDirectory;
};

// Reads the configuration file of the working directory and the environment overrides.
errors::Res<std::shared_ptr<const Config>> Read();

// Every key that Read looks up, in the order it reads them (the README's table of settings is
// checked against it).
std::vector<std::string> SettingKeys();

// Prepares the process-wide reader (environment prefix, file base name, search directory);
// Read calls it.
void setup();

// A duration text converted as the configuration converts it: with units ("10m", "1h30m",
// "1.5s", "-2us"), or a bare number counting nanoseconds; zero when it does not convert.
std::chrono::nanoseconds DurationFromText(std::string_view text);

}  // namespace config
