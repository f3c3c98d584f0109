#include "infra/config/config.h"

namespace config {

errors::Res<std::shared_ptr<const Config>> Read() {
    return {nullptr, errors::New("configuration reader not built yet")};
}

}  // namespace config
