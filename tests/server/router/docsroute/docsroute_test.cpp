/*
 * Checks the documentation routes, first the path cleaning on its own and then over HTTP on a
 * loopback server. Each HTTP test builds a server over its own directory of small files, with the
 * middleware chain set before the routes are registered. The debug flag and the two folder
 * settings are what vary between the tests, so a change in the answers comes from them.
 */
#include "server/router/docsroute/docsroute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "infra/auth/keyfiles.h"
#include "server/httpclient.h"
#include "server/middlewares/middlewares.h"
#include "server/router/router.h"

namespace {

TEST(Docs, CleanPath) {
    EXPECT_EQ(docsroute::CleanPath("/"), "/");
    // The first ".." removes "a", the second has nothing left to remove at the root, and "." and
    // the trailing slash are dropped, which leaves "/b/c".
    EXPECT_EQ(docsroute::CleanPath("/a/../../b/./c/"), "/b/c");
    EXPECT_EQ(docsroute::CleanPath("/../../etc/passwd"), "/etc/passwd");
    EXPECT_EQ(docsroute::CleanPath("//x//y"), "/x/y");
}

class DocsServer {
public:
    explicit DocsServer(bool debug, bool withFolders = true) {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(dir_.Path()) / "yaml" / "sub");
        fs::create_directories(fs::path(dir_.Path()) / "swagger");
        dir_.Write("yaml/index.html", "yaml index");
        dir_.Write("yaml/sub/api.yaml", "openapi: 3");
        dir_.Write("swagger/index.html", "swagger index");
        dir_.Write("swagger/x.json", "{\"x\":1}");
        // Lies beside the two served folders, so a ".." that escaped one of them would find a real
        // file, and the 404 in those cases is not just a missing name.
        dir_.Write("secret.txt", "secret");
        cfg_.HTTP.Prefix = "/v1";
        cfg_.App.Name = "portal";
        cfg_.App.Debug = debug;
        if (withFolders) {
            cfg_.App.Docs.YAMLPath = dir_.Path() + "/yaml";
            cfg_.App.Docs.SwaggerPath = dir_.Path() + "/swagger";
        }
        auto key = authtest::NewRSAKey();
        cfg_.HTTP.Auth.CertificatePath = dir_.Write("key.pem", authtest::PEMOf(key.get(), authtest::Form::PKCS1));
        engine_.debug = debug;
        auto err = middlewares::SetMiddlewares(engine_, cfg_, nullptr);
        if (err) throw std::runtime_error(err->Text());
        router::Register(engine_, cfg_, {});
        server_ = std::make_unique<testhttp::TestServer>(engine_);
    }
    uint16_t Port() const { return server_->Port(); }
    const std::string& Dir() const { return dir_.Path(); }

private:
    // Members are destroyed in reverse order: the server goes first, while the engine, the
    // settings and the directory still exist.
    authtest::TempDir dir_;
    config::Config cfg_;
    web::Engine engine_;
    std::unique_ptr<testhttp::TestServer> server_;
};

TEST(Docs, ServesTheFoldersInDebug) {
    DocsServer s(true);
    struct Case {
        std::string path;
        int status;
        std::string body, contentType;
    };
    // "%78" is "x", so that request must give x.json; "%zz" is not hexadecimal and must give 400
    // with a plain text body. An empty content type is not compared, nor is the body column of a
    // 404 row.
    const std::vector<Case> cases = {
        {"/v1/docs/yaml", 200, "yaml index", "text/html; charset=utf-8"},
        {"/v1/docs/yaml/", 200, "yaml index", "text/html; charset=utf-8"},
        {"/v1/docs/yaml/sub/api.yaml", 200, "openapi: 3", "application/yaml"},
        {"/v1/docs/", 200, "swagger index", "text/html; charset=utf-8"},
        {"/v1/docs/x.json", 200, "{\"x\":1}", "application/json"},
        {"/v1/docs/%78.json", 200, "{\"x\":1}", "application/json"},
        // ".." never leaves the folder.
        {"/v1/docs/../secret.txt", 404, "", ""},
        {"/v1/docs/%2E%2E/secret.txt", 404, "", ""},
        {"/v1/docs/..%2Fsecret.txt", 404, "", ""},
        {"/v1/docs/yaml/../../secret.txt", 404, "", ""},
        {"/v1/docs/a%00b", 404, "", ""},
        {"/v1/docs/missing.json", 404, "", ""},
        {"/v1/docs/bad%zz", 400, "400 Bad Request", ""},
        {"/v1/docs", 404, "", ""},
    };
    testhttp::Client c(s.Port());
    for (const auto& tc : cases) {
        // The malformed request gets its own client, so its effect on the connection cannot reach
        // the cases sharing c.
        testhttp::Reply r = tc.status == 400 ? testhttp::Client(s.Port()).Do("GET", tc.path) : c.Do("GET", tc.path);
        EXPECT_EQ(r.status, tc.status) << tc.path;
        if (tc.status == 404) {
            EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"error", true}, {"message", "Not Found"}})) << tc.path;
        } else {
            EXPECT_EQ(r.body, tc.body) << tc.path;
        }
        if (!tc.contentType.empty()) {
            EXPECT_EQ(r.Header("Content-Type"), tc.contentType) << tc.path;
        }
    }
}

// The folders are set here too, so only the debug flag hides them; the health route shows that the
// server does answer.
TEST(Docs, AbsentWithoutDebug) {
    DocsServer s(false);
    EXPECT_EQ(testhttp::Get(s.Port(), "/v1/docs/").status, 404);
    EXPECT_EQ(testhttp::Get(s.Port(), "/v1/docs/x.json").status, 404);
    EXPECT_EQ(testhttp::Get(s.Port(), "/health/").body, "OK");
    EXPECT_EQ(testhttp::Get(s.Port(), "/health").status, 404);
}

TEST(Docs, UnsetFoldersServeNothingNotEvenTheWorkingDirectory) {
    namespace fs = std::filesystem;
    DocsServer s(true, false);
    std::ofstream(fs::path(s.Dir()) / "config.json") << "{\"db\":{\"pass\":\"secret\"}}";
    fs::path before = fs::current_path();
    // With the files in the working directory, an unset folder resolved against it would serve
    // them.
    fs::current_path(s.Dir());
    for (std::string path : {"/v1/docs/key.pem", "/v1/docs/config.json", "/v1/docs/yaml/../key.pem", "/v1/docs/",
                             "/v1/docs/yaml/secret.txt", "/v1/docs/swagger/index.html"}) {
        EXPECT_EQ(testhttp::Get(s.Port(), path).status, 404) << path;
    }
    // The working directory belongs to the whole process. EXPECT_EQ does not leave the test on
    // failure, so this line is still reached, before s is destroyed.
    fs::current_path(before);
}

}  // namespace
