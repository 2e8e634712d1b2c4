// The library's own view of the IS-05 base of senders and receivers: the
// declaration the host sees (vantrel/nmos/sender_receiver_base.h) with the
// staging types of the IS-05 handlers.
#pragma once

#include <string>
#include <utility>

#include "resource/resource.h"
#include "vantrel/nmos/sender_receiver_base.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

// The mode at "activation"."mode" of an IS-05 document: "activate_immediate",
// "activate_scheduled_relative" or "activate_scheduled_absolute"; None for
// anything else.
ActivationMode getActivationModeFromRequest(const cJSON* document);

// Result of patchStaged: the new staged document printed when the PATCH was
// accepted; no text and not locked when it was rejected (400), with the
// reason for the answer's "debug" when one is known; locked when an
// activation is already pending (423).
struct PatchStagedResult {
    JsonText text;
    bool locked = false;
    std::string debug;  // "" when no reason is given

    static PatchStagedResult refused(std::string reason) {
        PatchStagedResult result;
        result.debug = std::move(reason);
        return result;
    }
};

}  // namespace nmos
}  // namespace vantrel
