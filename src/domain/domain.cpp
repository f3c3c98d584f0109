#include "domain/domain.h"

namespace domain {

const errors::Err& ErrCacheMiss() {
    static const errors::Err miss =
        std::make_shared<errors::TextError>("cache miss: key not found", "domain.errorString");
    return miss;
}

}  // namespace domain
