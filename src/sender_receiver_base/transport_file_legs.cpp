/*
 * Merges the legs read from an SDP file into copies of a receiver's PATCH legs.
 * legsWithTransportFile parses the text and has readReceiverLegs turn it into per-leg values or a
 * refusal, which ends the call. Otherwise completedLegs builds a new array and passes the legs in
 * the file's reach to fill. The caller's PATCH tree is only read, and the result owns both the new
 * array and the parsed file.
 */
#include "sender_receiver_base/transport_file_legs_internal.h"

#include <algorithm>
#include <vector>

#include "sdp/sdp_receiver_legs_internal.h"
#include "sender_receiver_base/staged_json_internal.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

using Address = SdpReceiverLeg::Address;

// A member given as JSON null counts as present, so an explicit null in the PATCH is kept too.
bool lacks(const cJSON* leg, const char* key) { return !cJSON_GetObjectItemCaseSensitive(leg, key); }

void fill(cJSON* leg, const SdpReceiverLeg& file) {
    if (lacks(leg, "multicast_ip")) {
        // With kind None the member stays absent, so the merge gets no multicast_ip from the file.
        if (file.kind == Address::Multicast)
            setString(leg, "multicast_ip", file.address);
        else if (file.kind != Address::None)
            setNull(leg, "multicast_ip");  // unicast
    }
    if (file.kind == Address::Unicast && lacks(leg, "interface_ip")) setString(leg, "interface_ip", file.address);
    if (lacks(leg, "source_ip")) {
        if (file.sourceIp.empty())
            setNull(leg, "source_ip");  // any source
        else
            setString(leg, "source_ip", file.sourceIp);
    }
    if (file.port > 0 && lacks(leg, "destination_port")) setNumber(leg, "destination_port", file.port);
    if (lacks(leg, "rtp_enabled")) setBool(leg, "rtp_enabled", true);
}

// Null when memory ran out.
JsonTree completedLegs(const cJSON* patchLegs, const std::vector<SdpReceiverLeg>& fileLegs, size_t filled,
                       size_t stagedLegs) {
    JsonTree legs(cJSON_CreateArray());
    if (!legs) return nullptr;
    const size_t given = cJSON_IsArray(patchLegs) ? static_cast<size_t>(cJSON_GetArraySize(patchLegs)) : 0;
    const cJSON* patchLeg = given > 0 ? patchLegs->child : nullptr;
    for (size_t i = 0; i < std::max(given, stagedLegs); ++i) {
        cJSON* leg = patchLeg ? cJSON_Duplicate(patchLeg, true) : cJSON_CreateObject();
        // The array owns the leg once it is added; until then a failure must free it here.
        // cJSON_Delete accepts the null of a failed copy.
        if (!leg || !cJSON_AddItemToArray(legs.get(), leg)) {
            cJSON_Delete(leg);
            return nullptr;
        }
        if (patchLeg) patchLeg = patchLeg->next;
        // An entry that is no object stays in the array as it came, so later legs keep their
        // index.
        if (!cJSON_IsObject(leg)) continue;
        if (i < filled) {
            // With two staged legs, two file legs and one interface, filled is 1: leg 0 is filled
            // and leg 1 keeps just what the PATCH gave. With one file leg instead, leg 1 gets
            // rtp_enabled false.
            fill(leg, fileLegs[i]);
        } else if (i >= fileLegs.size() && i < stagedLegs && lacks(leg, "rtp_enabled")) {
            VTL_TRACE("replacing rtp_enabled: false for leg: %d\n", static_cast<int>(i));
            setBool(leg, "rtp_enabled", false);
        }
    }
    return legs;
}

}  // namespace

TransportFileLegs legsWithTransportFile(const char* text, Sdp::MediaType type, const cJSON* patchLegs,
                                        size_t stagedLegs, size_t interfaces) {
    TransportFileLegs result;
    auto sdp = std::make_unique<Sdp>(text, type);
    const bool parsed = sdp->parse();
    if (!parsed) VTL_ERROR("Could not parse SDP file\n");
    // A failed parse does not return by itself: the flag goes along, and only a refusal text ends
    // the call.
    SdpReceiverFile file = readReceiverLegs(*sdp, parsed, stagedLegs);
    if (!file.refusal.empty()) {
        VTL_ERROR("Transport file refused: %s\n", file.refusal.c_str());
        result.refusal = std::move(file.refusal);
        return result;
    }
    // Null legs beside an empty refusal therefore mean that memory ran out.
    result.legs = completedLegs(patchLegs, file.legs, std::min(file.legs.size(), interfaces), stagedLegs);
    result.file = std::move(sdp);
    return result;
}

}  // namespace nmos
}  // namespace vantrel
