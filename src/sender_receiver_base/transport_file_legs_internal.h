// A receiver's PATCH legs with what its transport file gives them. What the
// PATCH gives beside the file wins: the file fills only the members a PATCH
// leg leaves out.
#pragma once

#include <cstddef>
#include <vector>

#include "sdp/sdp_receiver_legs_internal.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

// A new leg array: PATCH leg i (a copy; `patchLegs` may be null) and, for the
// first `filled` legs, what file leg i gives: "multicast_ip" (the group, or
// null for a unicast or unspecified address), "interface_ip" (a unicast
// address, the receiver's own), "source_ip" (null for any source),
// "destination_port" (when the file's is above 0) and "rtp_enabled" true.
// Each leg from the last file leg up to `stagedLegs` gets "rtp_enabled" false.
// Null when memory ran out.
JsonTree patchLegsWithFile(const cJSON* patchLegs, const std::vector<SdpReceiverLeg>& fileLegs, size_t filled,
                           size_t stagedLegs);

}  // namespace nmos
}  // namespace vantrel
