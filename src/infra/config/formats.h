// Readers of the configuration file formats. Each turns the file's text into one neutral tree:
// a JSON object whose keys (at every level) are lower-cased, with texts, numbers, flags, lists and
// sections as the format typed them. On failure the error carries the reader's own message.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/errors/errors.h"

namespace config {

// Nesting deeper than this is refused by every reader.
inline constexpr int kMaxDepth = 256;

errors::Res<nlohmann::json> ParseJSON(std::string_view text);
errors::Res<nlohmann::json> ParseTOML(std::string_view text);
errors::Res<nlohmann::json> ParseYAML(std::string_view text);
errors::Res<nlohmann::json> ParseProperties(std::string_view text);
errors::Res<nlohmann::json> ParseHCL(std::string_view text);

// Key as stored in the tree.
std::string LowerKey(std::string_view key);

}  // namespace config
