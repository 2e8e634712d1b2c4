// Receivers from configuration: media type, legs and their interface
// bindings, the registration members with the capabilities, and the first
// staged and active documents.
#include "receiver/receiver.h"

#include "device/device.h"
#include "node_facts/node_facts.h"
#include "receiver/receiver_caps_internal.h"
#include "sender_receiver_base/leg_members_internal.h"
#include "sender_receiver_base/staged_json_internal.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

// One staged leg object appended to `legs`: group, port, interface, source
// filter (null for none) and RTP off, then the privacy values of `privacy`
// (leg 0's for every staged leg). Member order is part of what controllers
// see.
void addReceiverStagedLeg(cJSON* legs, const TransportParam& leg, const std::string& interfaceIp,
                          const TransportParam& privacy) {
    cJSON* object = cJSON_CreateObject();
    if (!cJSON_AddItemToArray(legs, object)) {
        cJSON_Delete(object);
        return;
    }
    setString(object, "multicast_ip", leg.multicast_ip);
    setNumber(object, "destination_port", leg.destination_port);
    setString(object, "interface_ip", interfaceIp);
    if (leg.source_ip.empty())
        setNull(object, "source_ip");
    else
        setString(object, "source_ip", leg.source_ip);
    setBool(object, "rtp_enabled", false);
    addPrivacyMembers(object, privacy);
}

}  // namespace

Receiver::Receiver(Device* device, const char* resourceName, const cJSON* config) : SenderReceiverBase(device) {
    mediaType = mediaTypeFromConfig(config);
    // The legs come before Resource::init; they need the node's interfaces,
    // which the facts taken from the device give.
    initTransportFromConfig(config);
    if (const char* hostId = vtl_json_get_str(config, "resource_id", nullptr)) resourceId = hostId;
    custom = vtl_json_get_bool(config, "custom", 0) == 1;
    init(device->node, device, resourceName, config, vtl_json_get_file_path("receiver.json").c_str());
}

Receiver::~Receiver() = default;

void Receiver::initTransportFromConfig(const cJSON* config) {
    const cJSON* multicastIps = configArray(config, "multicast_ip");
    const cJSON* destinationPorts = configArray(config, "destination_port");
    const cJSON* payloadTypes = configArray(config, "rtp_payload");
    const cJSON* sourceIps = configArray(config, "source_ip");
    // Holds even when the legs are refused below.
    enableOnStartup = vtl_json_get_bool(config, "enable_on_startup", 0) == 1;
    const int count = configuredLegCount(multicastIps, {destinationPorts, payloadTypes});
    if (count < 0) {
        VTL_ERROR("Transport parameter array sizes are not equal\n");
        return;
    }
    // An empty "source_ip" array counts as none.
    if (cJSON_GetArraySize(sourceIps) > 0 && cJSON_GetArraySize(sourceIps) != count) {
        VTL_ERROR(
            "source_ip array specified but the number of legs does not match with other transport_parameter "
            "leg sizes\n");
        return;
    }
    bindInterfacesFromConfig(*facts, configArray(config, "interface_bindings"));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        if (!legAdmitted(*facts, static_cast<size_t>(count), i)) continue;
        TransportParam leg(-1, legNumber(destinationPorts, i), "", legText(sourceIps, i), legText(multicastIps, i),
                           false, legNumber(payloadTypes, i));
        readPrivacyFromConfig(config, i, leg);
        transportParams.push_back(leg);
    }
}

bool Receiver::addLinkOffsetDelay(int leg, int delay) {
    return setLeg(leg, &TransportParam::ext_link_offset_delay, delay);
}

bool Receiver::initRegistration(const cJSON* config) {
    if (!SenderReceiverBase::initRegistration(config)) return false;
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        cJSON* body = data();
        vtl_json_add_or_replace(body, "device_id", cJSON_CreateString(parent->id.c_str()));
        vtl_json_add_or_replace(body, "transport",
                                cJSON_CreateString(vtl_json_get_str(config, "transport", "urn:x-nmos:transport:rtp")));
        cJSON* caps = nullptr;
        if (const cJSON* configured = cJSON_GetObjectItemCaseSensitive(config, "caps"))
            caps = vtl_json_add_or_replace(body, "caps", cJSON_Duplicate(configured, true));
        else if (mediaType == MediaType::Video)
            caps = vtl_json_add_or_replace(body, "caps", videoReceiverCaps());
        else if (mediaType == MediaType::Audio)
            caps = vtl_json_add_or_replace(body, "caps", audioReceiverCaps());
        // The version the capabilities were made at; later versions leave it.
        if (caps) vtl_json_add_or_replace(caps, "version", cJSON_CreateString(vtl_json_get_str(body, "version", "")));
        if (cJSON_GetObjectItemCaseSensitive(body, "format"))
            vtl_json_add_or_replace(body, "format", cJSON_CreateString(formatForMediaType(mediaType)));
    }
    return initStaged();
}

bool Receiver::initStaged() {
    {
        std::lock_guard<std::mutex> activeLock(activeMutex);
        std::lock_guard<std::mutex> stagedLock(stagedMutex);
        if (staged) return true;
        cJSON* legs = stageFromTemplate("receiver_staged.json");
        // A port of 0 is taken for leg 0 (not for leg 1), though IS-05 has none.
        if (transportParams.empty() || transportParams[0].multicast_ip.empty() ||
            transportParams[0].destination_port < 0)
            return true;
        const TransportParam& privacy = transportParams[0];
        if (legs) addReceiverStagedLeg(legs, transportParams[0], interfaceBindingIpAddress(0), privacy);
        if (legs && transportParams.size() >= 2 && !transportParams[1].multicast_ip.empty() &&
            transportParams[1].destination_port > 0)
            addReceiverStagedLeg(legs, transportParams[1], interfaceBindingIpAddress(1), privacy);
        cJSON* transportFile = cJSON_GetObjectItemCaseSensitive(staged, "transport_file");
        setNull(transportFile, "data");
        setNull(transportFile, "type");
        vtl_json_delete(active);
        active = cJSON_Duplicate(staged, true);
    }
    if (enableOnStartup) forceEnable();
    return true;
}

std::string Receiver::sdpFilePath() const { return "/var/rx-" + resourceId + ".sdp"; }

}  // namespace nmos
}  // namespace vantrel
