// The configuration file reader of the properties format.
#include "fuzz/fuzz.h"
#include "infra/config/formats.h"

FUZZ_TARGET(config_properties) {
    (void)config::ParseProperties(fuzz::Text(data, size));
    return 0;
}
