// A receiver's PATCH legs with what its transport file gives them. What the
// PATCH gives beside the file wins: the file fills only the members a PATCH
// leg leaves out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "vantrel/nmos/sdp.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

struct TransportFileLegs {
    JsonTree legs;              // the PATCH legs to merge; null when refused or memory ran out
    std::string refusal;        // why the receiver cannot use the file; "" when it can
    std::unique_ptr<Sdp> file;  // the file as parsed, kept for the hand-over; null when refused
};

// The legs of a receiver's PATCH that brings transport file `text`, for a
// receiver of media type `type` with `stagedLegs` staged legs on a node of
// `interfaces` control interfaces: PATCH leg i (a copy; `patchLegs` may be
// null) and, for the legs the file configures (at most one per interface),
// what the file gives leg i: "multicast_ip" (the group, or null for a unicast
// or unspecified address), "interface_ip" (a unicast address, the receiver's
// own), "source_ip" (null for any source), "destination_port" (when the
// file's is above 0) and "rtp_enabled" true. Each staged leg after the last
// the file reaches gets "rtp_enabled" false.
TransportFileLegs legsWithTransportFile(const char* text, Sdp::MediaType type, const cJSON* patchLegs,
                                        size_t stagedLegs, size_t interfaces);

}  // namespace nmos
}  // namespace vantrel
