// The built-in IS-04 receiver capabilities (BCP-004-01 constraint sets) of
// the two receiver kinds the device has: JPEG XS video and L16/L24 audio.
#pragma once

#include <cjson/cJSON.h>

namespace vantrel {
namespace nmos {

// New "caps" objects: "media_types", then "constraint_sets". Owned by the
// caller.
cJSON* videoReceiverCaps();
cJSON* audioReceiverCaps();

}  // namespace nmos
}  // namespace vantrel
