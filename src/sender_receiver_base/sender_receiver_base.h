// The library's own view of the IS-05 base of senders and receivers: the
// declaration the host sees (vantrel/nmos/sender_receiver_base.h) with the
// staging types of the IS-05 handlers.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "resource/resource.h"
#include "vantrel/nmos/sender_receiver_base.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

// The largest staged document kept, as printed: far more than any set of
// IS-05 parameters with a transport file needs, small enough that every
// PATCH, activation and page of the resource stays quick.
constexpr size_t kMaxStagedDocumentBytes = 64 * 1024;
// The most values a staged PATCH may have, so that one is refused before its
// tree is built. Every value of a staged document but a few takes 15 bytes
// or more as printed (a leg member: three tabs, a quoted name of five
// characters or more, a colon, a tab, the value, a comma and a line break),
// so none holds more than some 4,400 values; this is about twice that.
constexpr size_t kMaxStagedPatchValues = kMaxStagedDocumentBytes / 8;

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
