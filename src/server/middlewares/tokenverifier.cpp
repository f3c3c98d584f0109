#include "server/middlewares/middlewares.h"

namespace middlewares {

errors::Res<TokenVerifier> LoadTokenVerifier(const config::Config&) {
    return {nullptr, errors::New("access-token verifier not available")};
}

}  // namespace middlewares
