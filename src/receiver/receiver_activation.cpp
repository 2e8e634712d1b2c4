// A receiver's hand-over to the host: its legs rebuilt from the active
// document, the staged transport file (parsed, and written to the receiver's
// SDP file), then activateResource or setTransport.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "node_facts/node_facts.h"
#include "vantrel/nmos/system.h"
#include "receiver/receiver.h"
#include "sdp/sdp_receiver_legs_internal.h"
#include "sender_receiver_base/leg_members_internal.h"
#include "util/file_util.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

// The legs of `receiver` from its active document: every leg, also those the
// document has none for (they get the defaults), with the configured payload
// types, or those `file` gives the legs it configures. Caller holds
// activeMutex and stagedMutex.
void rebuildLegs(Receiver& receiver, const Sdp* file) {
    std::vector<TransportParam>& transportParams = receiver.transportParams;
    const cJSON* legs = cJSON_GetObjectItemCaseSensitive(receiver.active, "transport_params");
    const size_t documentLegs = cJSON_IsArray(legs) ? static_cast<size_t>(cJSON_GetArraySize(legs)) : 0;
    if (std::min(transportParams.size(), documentLegs) > 0) {
        const int firstPayload = transportParams[0].rtp_payload;
        const int laterPayload = transportParams.size() > 1 ? transportParams[1].rtp_payload : firstPayload;
        for (size_t i = 0; i < transportParams.size(); ++i) {
            const cJSON* values = i < documentLegs ? cJSON_GetArrayItem(legs, static_cast<int>(i)) : nullptr;
            TransportParam rebuilt(
                -1, vtl_json_get_int(values, "destination_port", -1), "", vtl_json_get_str(values, "source_ip", ""),
                vtl_json_get_str(values, "multicast_ip", ""), vtl_json_get_bool(values, "rtp_enabled", 0) == 1,
                i == 0 ? firstPayload : laterPayload);
            readPrivacyFromLeg(values, rebuilt);
            const int delay = vtl_json_get_int(values, "ext_link_offset_delay", -1);
            rebuilt.ext_link_offset_delay = delay >= 0 ? delay : -1;
            transportParams[i] = rebuilt;
        }
    }
    if (!file) return;
    const SdpReceiverFile fromFile = readReceiverLegs(*file, true, transportParams.size());
    for (size_t k = 0; k < fromFile.legs.size(); ++k)
        if (fromFile.legs[k].payload >= 0) transportParams[k].rtp_payload = fromFile.legs[k].payload;
}

}  // namespace

bool Receiver::activate() { return handOver(true, "activate"); }

bool Receiver::setTransport() { return handOver(false, "setTransport"); }

bool Receiver::handOver(bool activateOnHost, const char* operation) {
    System::ActivateResource request;
    request.kind = 0;
    request.resource = this;
    {
        std::lock_guard<std::mutex> activeLock(activeMutex);
        std::lock_guard<std::mutex> stagedLock(stagedMutex);
        // The peer and the transport file are the staged ones.
        if (const char* peer = vtl_json_get_str(staged, "sender_id", nullptr)) request.peerId = peer;
        const cJSON* transportFile = vtl_json_get(staged, {"transport_file", "data"});
        bool parsed = false;
        if (cJSON_IsString(transportFile) && transportFile->valuestring[0] != '\0') {
            VTL_TRACE_AS(operation, "transportfile data is sent along in the PATCH\n");
            VTL_TRACE_AS(operation, "transport_data:%s\n", transportFile->valuestring);
            request.sdpText = transportFile->valuestring;
            request.sdp = takeStagedTransportFile(transportFile->valuestring);
            parsed = request.sdp != nullptr;  // a PATCH keeps only a file that parsed
            if (!parsed) {
                request.sdp = std::make_unique<Sdp>(transportFile->valuestring, sdpMediaType());
                parsed = request.sdp->parse();
                if (!parsed) VTL_ERROR("Could not parse SDP file\n");  // the host still gets the text
            }
        }
        rebuildLegs(*this, parsed ? request.sdp.get() : nullptr);
        request.transportParams = transportParams;
    }
    // Written whole beside the old file and renamed over it, never through
    // what stands at the path: a reader sees the old file or the new one.
    if (!request.sdpText.empty()) {
        const std::string path = sdpFilePath();
        if (!replace_file(path.c_str(), request.sdpText.data(), request.sdpText.size())) {
            char reason[128];
            VTL_ERROR("Unable to write the transport file %s: %s\n", path.c_str(),
                      strerror_r(errno, reason, sizeof reason));
        }
    }
    System* host = facts->host();
    return activateOnHost ? host->activateResource(request) : host->setTransport(request);
}

}  // namespace nmos
}  // namespace vantrel
