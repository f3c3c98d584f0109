// The one source of new identifiers: random (version 4) UUIDs from libuuid.
#pragma once

#include <string>

namespace uuid {

// A new version-4 UUID in its canonical lower-case form with hyphens
// ("8f14e45f-ceea-467f-a0e6-3d0b1c2a4e5d"). Safe to call from any thread.
std::string New();

}  // namespace uuid
