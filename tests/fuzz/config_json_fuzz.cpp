// The configuration file reader of the json format.
#include "fuzz/fuzz.h"
#include "infra/config/formats.h"

FUZZ_TARGET(config_json) {
    (void)config::ParseJSON(fuzz::Text(data, size));
    return 0;
}
