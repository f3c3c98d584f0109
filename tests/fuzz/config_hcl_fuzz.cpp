// The configuration file reader of the hcl format.
#include "fuzz/fuzz.h"
#include "infra/config/formats.h"

FUZZ_TARGET(config_hcl) {
    (void)config::ParseHCL(fuzz::Text(data, size));
    return 0;
}
