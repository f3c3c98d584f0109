// The configuration file reader of the yaml format.
#include "fuzz/fuzz.h"
#include "infra/config/formats.h"

FUZZ_TARGET(config_yaml) {
    (void)config::ParseYAML(fuzz::Text(data, size));
    return 0;
}
