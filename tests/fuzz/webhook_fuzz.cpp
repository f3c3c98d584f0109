// The ride-hailing service's webhook body: read into the ride-status event and, when it reads,
// mapped to the stored event with its ride, as the webhook route does.
#include "application/entitymapping/mapper.h"
#include "application/viewmodel/viewmodel.h"
#include "fuzz/fuzz.h"
#include "infra/jsoncodec/jsoncodec.h"

FUZZ_TARGET(webhook) {
    static const entitymapping::Mapper mapper;
    viewmodel::WebhookResponse event;
    if (jsoncodec::Unmarshal(fuzz::Text(data, size), event)) return 0;
    (void)mapper.Ride.ToWebhookEntity(event);
    return 0;
}
