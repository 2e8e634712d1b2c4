// The node's registration with an IS-04 registry, as the host may follow and
// steer it. Any thread may call these while the node exists; before
// nmos_node_finish_config has set IS-04 up they change nothing and say false.
#pragma once

#include "vantrel/nmos/export.h"

namespace vantrel {
namespace nmos {
class Node;
}  // namespace nmos

// Seconds between heartbeats (5 by default; the host passes a positive
// number); takes effect at the next re-arm.
VANTREL_NMOS_EXPORT void is04_update_heartbeat_interval(nmos::Node* node, int seconds);

// Whether the current registry holds the node (its last heartbeat was
// accepted, or it answered 201 to the node's registration). The node's
// advertisement follows this state (service_advertiser_set_registered).
VANTREL_NMOS_EXPORT bool is04_is_registered(nmos::Node* node);

// One POST of a registration document to the current registry of the node,
// with its HTTP client: false when there is no registry, no answer came or the
// status is 400 or above; `status` receives the HTTP status (0 when none came).
VANTREL_NMOS_EXPORT bool postToReg(const char* document, long& status);

}  // namespace vantrel
