#include "infra/config/formats.h"

namespace config {

errors::Res<nlohmann::json> ParseHCL(std::string_view) {
    return {nlohmann::json::object(), errors::New("the HCL format is not readable yet")};
}

}  // namespace config
