#include "infra/config/config.h"
#include "infra/diag/diag.h"

int main() {
    auto cfg = config::Read();
    if (cfg.err) {
        diag::Println("Could not read configuration file.");
        return 1;
    }
    return 0;
}
