#include "server/router/passwordresetroute/passwordresetroute.h"

#include <chrono>

#include "application/viewmodel/viewmodel.h"
#include "infra/crypto/crypto.h"
#include "infra/diag/diag.h"
#include "infra/instant/time.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/routeutils/routeutils.h"
#include "server/web/binder.h"
#include "server/web/engine.h"

namespace passwordresetroute {

namespace {

constexpr const char* kMandatory = "mandatory field";

// The claim's refusal of an entry that is unknown, used or expired, or claimed by another request.
bool claimRefused(const errors::Err& err) {
    auto original = errors::GetOriginalError(err);
    return original && original->Text() == "Invalid token";
}

viewmodel::Notification email(const config::Config& cfg, std::string to, std::string subject, std::string message) {
    viewmodel::Notification n;
    n.Type = "email";
    n.From = cfg.Email.Sender;
    n.To = std::move(to);
    n.Subject = std::move(subject);
    n.Message = std::move(message);
    return n;
}

}  // namespace

errors::Res<std::string> NewToken() {
    auto bytes = crypto::RandomBytes(15);
    if (bytes.err) return {"", WRAP(bytes.err)};
    return crypto::SHA256Hex(bytes.value);
}

errors::Res<std::string> TokenDigest(const std::string& token) { return crypto::SHA256Hex(token); }

errors::Err controller::handleResetRequest(web::Context& c) const {
    auto address = routeutils::GetAndValidateStringParam(c, "email", kMandatory);
    if (address.err) return routeutils::HandleAPIError(c, address.err);

    // An address that names several logins (rows from before an address named one login at most)
    // gets no link: which login it would reset is not known. The answer is the same as ever; the
    // operator learns of it from the log.
    auto holders = svc->Users->CountLoginsWithEmail(address.value);
    if (holders.err) return routeutils::HandleAPIError(c, holders.err);
    if (holders.value > 1) {
        c.GetEngine().logger->Log(web::Level::Error, "Password reset not sent: the address names " +
                                                         std::to_string(holders.value) + " logins");
        return routeutils::ResponseAPIOK(c, nullptr);
    }

    auto user = svc->Users->GetByEmail(address.value);
    if (user.err) return routeutils::HandleAPIError(c, user.err);
    // The lookup follows the database's collation; a reset goes only to the very address asked for.
    if (user.value.Email && !user.value.Email->empty() && *user.value.Email == address.value) {
        auto token = NewToken();
        if (token.err) return routeutils::HandleAPIError(c, token.err);
        auto digest = TokenDigest(token.value);
        if (digest.err) return routeutils::HandleAPIError(c, digest.err);

        viewmodel::PasswordReset entry;
        entry.User = user.value;
        entry.Token = digest.value;
        entry.Expires = instant::Time::Now().Add(std::chrono::seconds(kTokenLifetimeSeconds));
        auto stored = svc->PasswordReset->CreatePasswordResetEntry(entry);
        if (stored.err) return routeutils::HandleAPIError(c, stored.err);

        // The message carries the token: it goes to the user alone, without the monitoring copy.
        auto sent = svc->Notification->SendNotificationWithoutWritingToDatabase(
            email(*cfg, *user.value.Email, "Reset Your Password",
                  "To reset your password click here or copy the following link and paste it into your "
                  "browser: \n\n " +
                      cfg->Notification.ResetURL + "#/reset-password/" + token.value +
                      "\nThis link expires in 90 minutes"),
            false);
        if (sent.err) return routeutils::HandleAPIError(c, sent.err);
    }
    return routeutils::ResponseAPIOK(c, nullptr);
}

errors::Err controller::handleResetComplete(web::Context& c) const {
    auto token = routeutils::GetAndValidateStringParam(c, "token", kMandatory);
    if (token.err) return routeutils::HandleAPIError(c, token.err);

    viewmodel::User body;
    if (auto err = web::Bind(c, body)) return routeutils::HandleAPIError(c, err);
    if (routeutils::IsBlank(body.Pass)) return routeutils::ResponseAPIPasswordResetFailed(c, "No password");

    auto digest = TokenDigest(token.value);
    if (digest.err) return routeutils::HandleAPIError(c, digest.err);
    auto entry = svc->PasswordReset->GetByToken(digest.value);
    if (entry.err || entry.value.Token.empty() || entry.value.Expires.Before(instant::Time::Now()) ||
        entry.value.Used) {
        return routeutils::ResponseAPIPasswordResetFailed(c, "Token error");
    }

    auto user = svc->Users->GetByUUID(entry.value.User.ID, "");
    if (user.err || user.value.ID.empty()) return routeutils::ResponseAPIPasswordResetFailed(c, "User problem");
    auto printed = jsoncodec::Marshal(user.value);
    diag::Println(printed.err ? user.value.ID : printed.value);

    // The claim and the new password commit together: of two completions with one token only one
    // changes the password, and a refused or failed claim changes nothing.
    if (auto err = svc->PasswordReset->UpdatePassword(digest.value, user.value.ID, body.Pass)) {
        if (claimRefused(err)) return routeutils::ResponseAPIPasswordResetFailed(c, "Token error");
        diag::Println("Password reset failed: ", errors::Text(err));
        return routeutils::ResponseAPIPasswordResetFailed(c, "Reset failed");
    }

    // The confirmation goes to the address of the body, or to the account's own when the body has none.
    std::string to = body.Email && !routeutils::IsBlank(*body.Email) ? *body.Email : user.value.Email.value_or("");
    if (!to.empty()) {
        auto sent = svc->Notification->SendNotificationWithoutWritingToDatabase(
            email(*cfg, to, "Your Password Has been Reset",
                  "Your password has been reset. To login click here or copy the following link and paste it "
                  "into your browser: \n\n" +
                      cfg->Notification.ResetURL + "#/login"));
        if (sent.err) return routeutils::HandleAPIError(c, sent.err);
    }
    return routeutils::ResponseAPIOK(c, nullptr);
}

errors::Err controller::handleTokenOpen(web::Context& c) const {
    auto token = routeutils::GetAndValidateStringParam(c, "token", kMandatory);
    if (token.err) return routeutils::HandleAPIError(c, token.err);
    auto digest = TokenDigest(token.value);
    if (digest.err) return routeutils::HandleAPIError(c, digest.err);
    if (auto err = svc->PasswordReset->SetTokenOpened(digest.value)) return routeutils::HandleAPIError(c, err);
    return routeutils::ResponseAPIOK(c, nullptr);
}

std::shared_ptr<const controller> controllerInstance(std::shared_ptr<applicationservice::Service> svc,
                                                     std::shared_ptr<const config::Config> cfg) {
    static const std::shared_ptr<const controller> instance =
        std::make_shared<const controller>(std::move(svc), std::move(cfg));
    return instance;
}

void bindHandlers(router::Handlers& handlers, std::shared_ptr<const controller> ctl) {
    handlers["passwordresetroute.handleResetRequest"] = [ctl](web::Context& c) { return ctl->handleResetRequest(c); };
    handlers["passwordresetroute.handleResetComplete"] = [ctl](web::Context& c) {
        return ctl->handleResetComplete(c);
    };
    handlers["passwordresetroute.handleTokenOpen"] = [ctl](web::Context& c) { return ctl->handleTokenOpen(c); };
}

void Register(router::Handlers& handlers, std::shared_ptr<const config::Config> cfg,
              std::shared_ptr<applicationservice::Service> svc) {
    bindHandlers(handlers, controllerInstance(std::move(svc), std::move(cfg)));
}

}  // namespace passwordresetroute
