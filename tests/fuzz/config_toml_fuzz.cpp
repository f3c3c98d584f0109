// The configuration file reader of the toml format.
#include "fuzz/fuzz.h"
#include "infra/config/formats.h"

FUZZ_TARGET(config_toml) {
    (void)config::ParseTOML(fuzz::Text(data, size));
    return 0;
}
