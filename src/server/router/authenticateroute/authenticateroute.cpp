/*
 * Serves both logins through one routine, login, which a loginKind record steers to the right key
 * column, profile and messages. A request passes the application key check, body binding, the
 * credential lookup and token signing in that order, and the first failure ends it with an answer.
 * The handlers are entered in the route table by name and share one controller, which holds the
 * configuration and the services.
 */
#include "server/router/authenticateroute/authenticateroute.h"

#include <optional>

#include "application/viewmodel/viewmodel.h"
#include "infra/auth/auth.h"
#include "infra/crypto/crypto.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"
#include "server/routeutils/signedin.h"
#include "server/web/binder.h"

namespace authenticateroute {

namespace {

// What tells the two logins apart.
struct loginKind {
    const char* loginType;  // the login's key column
    const char* profile;
    const char* requiredMessage;
    const char* invalidMessage;
    // A pointer to member lets login read either the e-mail or the phone number from the bound
    // body without branching on the kind.
    const std::optional<std::string> viewmodel::User::*key;
    bool memberOnly;  // only users holding the profile sign in
};

constexpr loginKind kPortal{"email", "SP", "email and pass are required", "Invalid email or password",
                            &viewmodel::User::Email, false};
constexpr loginKind kMember{"phone_number", "US", "phonenumber and pass are required",
                            "Invalid phonenumber or password", &viewmodel::User::PhoneNumber, true};

// Compares text, not addresses: p.Key is matched with the characters of key. A user without
// profiles gives false.
bool holdsProfile(const viewmodel::User& user, const char* key) {
    for (const auto& p : user.Profiles) {
        if (p.Key == key) return true;
    }
    return false;
}

// Unknown user, undecodable password and missing member profile all answer with the kind's
// invalidMessage, so a caller can't tell which of them applied. Keep new refusals of credentials
// on that same message.
errors::Err login(const controller& ctl, web::Context& c, const loginKind& kind) {
    if (auto err = auth::ValidateAppKey(routeutils::ContextHeaders(c), *ctl.cfg)) return routeutils::HandleAPIError(c, err);

    viewmodel::User body;
    if (auto err = web::Bind(c, body)) return routeutils::HandleAPIError(c, err);

    const std::optional<std::string>& key = body.*kind.key;
    // An absent key and an empty one count the same, and both stop here before any decoding or
    // lookup.
    if (!key || key->empty() || body.Pass.empty()) {
        return routeutils::ResponseAPIAuthError(c, kind.requiredMessage, false);
    }
    auto pass = crypto::DecodeBase64(body.Pass);
    if (pass.err) return routeutils::ResponseAPIAuthError(c, kind.invalidMessage, false);

    auto user = ctl.svc->Users->FullLogin(kind.loginType, *key, pass.value, kind.profile);
    if (user.err) return routeutils::HandleAPIError(c, user.err);
    // FullLogin can come back without an error and still have no user; the empty ID is the sign of
    // that.
    if (user.value.ID.empty()) return routeutils::ResponseAPIAuthError(c, kind.invalidMessage, false);
    // The member login signs in members only: a staff user's number and password are refused as
    // a wrong pair would be.
    if (kind.memberOnly && !holdsProfile(user.value, kind.profile)) {
        return routeutils::ResponseAPIAuthError(c, kind.invalidMessage, false);
    }

    auto token = auth::GenerateToken(*ctl.cfg, user.value);
    if (token.err) return routeutils::HandleAPIError(c, token.err);

    // The clock is read once for both fields, so ValidTime minus ServerTime is exactly
    // kTokenLifetimeSeconds and a client can count from the server's clock instead of its own.
    const int64_t now = instant::Time::Now().UnixSeconds();
    viewmodel::AuthResponse answer;
    answer.Token = std::move(token.value);
    answer.ValidTime = now + auth::kTokenLifetimeSeconds;
    answer.ServerTime = now;
    // The user is moved out here, so anything that reads it, such as GenerateToken, has to run
    // earlier.
    answer.User = std::move(user.value);
    return routeutils::ResponseAPIOKValue(c, answer);
}

}  // namespace

errors::Err controller::handlePortal(web::Context& c) const { return login(*this, c, kPortal); }

errors::Err controller::handleMember(web::Context& c) const { return login(*this, c, kMember); }

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<const config::Config> cfg,
                                                     std::shared_ptr<applicationservice::Service> svc) {
    // Initialised on the first call only; later calls get the same controller and their arguments
    // are ignored.
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(cfg), std::move(svc));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    // Each lambda holds its own shared_ptr, which keeps the controller alive as long as the
    // handler is registered.
    handlers["authenticateroute.handlePortal"] = [ctl](web::Context& c) { return ctl->handlePortal(c); };
    handlers["authenticateroute.handleMember"] = [ctl](web::Context& c) { return ctl->handleMember(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(cfg), std::move(svc)));
}

}  // namespace authenticateroute
