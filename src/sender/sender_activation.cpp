// A sender's hand-over to the host: its legs rebuilt from the active
// document, then activateResource or setTransport with a copy of them.
#include <algorithm>

#include "flow/flow.h"
#include "node_facts/node_facts.h"
#include "vantrel/nmos/system.h"
#include "sender/sender.h"
#include "sender_receiver_base/leg_members_internal.h"

namespace vantrel {
namespace nmos {

bool Sender::activate() { return handOver(true); }

bool Sender::setTransport() { return handOver(false); }

bool Sender::handOver(bool activateOnHost) {
    System::ActivateResource request;
    request.kind = 0;
    request.resource = this;
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        const cJSON* legs = cJSON_GetObjectItemCaseSensitive(active, "transport_params");
        if (const char* peer = vtl_json_get_str(active, "receiver_id", nullptr)) request.peerId = peer;
        const size_t documentLegs = cJSON_IsArray(legs) ? static_cast<size_t>(cJSON_GetArraySize(legs)) : 0;
        const size_t count = std::min(transportParams.size(), documentLegs);
        const bool ipmx = flow()->videoIpmx || flow()->audioIpmx;
        // Legs from `count` on keep their values.
        for (size_t i = 0; i < count; ++i) {
            const cJSON* values = cJSON_GetArrayItem(legs, static_cast<int>(i));
            TransportParam& leg = transportParams[i];
            // The payload type stays the sender's own.
            TransportParam rebuilt(
                vtl_json_get_int(values, "source_port", -1), vtl_json_get_int(values, "destination_port", -1),
                vtl_json_get_str(values, "destination_ip", ""), vtl_json_get_str(values, "source_ip", ""), "",
                vtl_json_get_bool(values, "rtp_enabled", 0) == 1, leg.rtp_payload);
            readPrivacyFromLeg(values, rebuilt);
            if (ipmx) addIpmxRtcp(rebuilt, rebuilt.rtp_enabled);
            leg = rebuilt;
        }
        request.transportParams = transportParams;
    }
    System* host = facts->host();
    return activateOnHost ? host->activateResource(request) : host->setTransport(request);
}

}  // namespace nmos
}  // namespace vantrel
