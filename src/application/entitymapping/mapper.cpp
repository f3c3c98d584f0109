/*
 * Wires the sub-mappers to their Mapper and holds the shared instance.
 */
#include "application/entitymapping/mapper.h"

namespace entitymapping {

// The Mapper is still being built here, so sub-mapper constructors may keep the reference but must
// not convert through it.
Mapper::Mapper()
    : User(*this),
      Ride(*this),
      Visit(*this),
      Address(*this),
      Provider(*this),
      Notification(*this),
      Profile(*this),
      Organization(*this),
      Zipcode(*this),
      Plan(*this),
      PasswordReset(*this) {}

// C++ runs the initialisation of a local static once, even when several threads make the first
// call together.
std::shared_ptr<const Mapper> New() {
    static const std::shared_ptr<const Mapper> instance = std::make_shared<const Mapper>();
    return instance;
}

}  // namespace entitymapping
