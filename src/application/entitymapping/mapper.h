// The one converter between the domain's entity records and the API's view records (and the
// records of the ride-hailing service and the provider directory).
//
// Every conversion builds a new record and leaves its input unchanged; none fails or has side
// effects. List forms always return a present list, in input order. Nested records are followed
// as deep as the data goes; the records handed in are trees (no record contains itself).
//
// The sub-mappers reach one another through their back reference `mapper` (a user's rides, a
// ride's visit, a visit's provider, a provider's organisation). After construction the Mapper is
// read-only, so any number of threads use it at once.
#pragma once

#include <memory>

#include "application/entitymapping/address.h"
#include "application/entitymapping/notification.h"
#include "application/entitymapping/organization.h"
#include "application/entitymapping/passwordreset.h"
#include "application/entitymapping/plan.h"
#include "application/entitymapping/profile.h"
#include "application/entitymapping/provider.h"
#include "application/entitymapping/ride.h"
#include "application/entitymapping/user.h"
#include "application/entitymapping/visit.h"
#include "application/entitymapping/zipcode.h"

namespace entitymapping {

class Mapper {
public:
    Mapper();
    // The sub-mappers point back at this object.
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    userMapping User;
    rideMapping Ride;
    visitMapping Visit;
    addressMapping Address;
    providerMapping Provider;
    notificationMapping Notification;
    profileMapping Profile;
    organizationMapping Organization;
    zipcodeMapping Zipcode;
    planMapping Plan;
    passwordResetMapping PasswordReset;
};

// The process-wide Mapper, built on the first call; every call returns the same one. For the
// start-up; tests construct a Mapper of their own.
std::shared_ptr<const Mapper> New();

}  // namespace entitymapping
