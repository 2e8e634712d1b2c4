// Senders from configuration: format values, legs and their interface
// bindings, the registration members and the first staged and active
// documents.
#include "sender/sender.h"

#include "flow/flow.h"
#include "node_facts/node_facts.h"
#include "sender_receiver_base/leg_members_internal.h"
#include "sender_receiver_base/staged_json_internal.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

// Ports above 0 and a destination address: a leg the sender can send on.
bool usableLeg(const TransportParam& leg) {
    return leg.destination_port > 0 && !leg.destination_ip.empty() && leg.source_port > 0;
}

// All three values are needed. A leg configured with port -1 gets RTCP port 0 from addIpmxRtcp(),
// and so does not count.
bool hasRtcp(const TransportParam& leg) {
    return !leg.rtcp_destination_ip.empty() && leg.rtcp_destination_port > 0 && leg.rtcp_source_port > 0;
}

// One staged leg object appended to `legs`: destination, source, ports and
// RTP off; then the RTCP members when `rtcp`; then the privacy values of
// `privacy` (leg 0's for every staged leg). Member order is part of what
// controllers see.
void appendStagedLeg(cJSON* legs, const TransportParam& leg, const std::string& sourceIp, const TransportParam& privacy,
                     bool rtcp) {
    cJSON* object = cJSON_CreateObject();
    if (!cJSON_AddItemToArray(legs, object)) {
        // The array takes ownership only when the add succeeds, so on failure the object is still
        // ours to free.
        cJSON_Delete(object);
        return;
    }
    setString(object, "destination_ip", leg.destination_ip);
    setString(object, "source_ip", sourceIp);
    setNumber(object, "destination_port", leg.destination_port);
    setNumber(object, "source_port", leg.source_port);
    setBool(object, "rtp_enabled", false);
    if (rtcp) {
        setString(object, "rtcp_destination_ip", leg.rtcp_destination_ip);
        setNumber(object, "rtcp_destination_port", leg.rtcp_destination_port);
        setNumber(object, "rtcp_source_port", leg.rtcp_source_port);
        // Both enable flags are constants at staging: RTP starts off and RTCP on, whatever
        // `leg.rtcp_enabled` holds.
        setBool(object, "rtcp_enabled", true);
    }
    addPrivacyMembers(object, privacy);
}

void addSenderStagedLeg(cJSON* legs, const TransportParam& leg, const std::string& sourceIp,
                        const TransportParam& privacy) {
    appendStagedLeg(legs, leg, sourceIp, privacy, false);
}

void addSenderStagedLegWithRtcp(cJSON* legs, const TransportParam& leg, const std::string& sourceIp,
                                const TransportParam& privacy) {
    appendStagedLeg(legs, leg, sourceIp, privacy, true);
}

}  // namespace

// The format values and descriptions are read before init(), and the legs only after it succeeds,
// because initTransportFromConfig() works on the node facts and the flow. A flow that is neither
// video nor audio skips the format step. A configured "resource_id" replaces the identifier;
// without one it is left alone.
Sender::Sender(Flow* parentFlow, const char* resourceName, const cJSON* config) : SenderReceiverBase(parentFlow) {
    mediaType = parentFlow->mediaType;
    if (mediaType == MediaType::Video)
        initVideoSenderFromConfig(config);
    else if (mediaType == MediaType::Audio)
        initAudioSenderFromConfig(config);
    if (const char* hostId = vtl_json_get_str(config, "resource_id", nullptr)) resourceId = hostId;
    custom = vtl_json_get_bool(config, "custom", 0) == 1;
    owner_description = vtl_json_get_str(config, "owner_description", "-");
    session_description = vtl_json_get_str(config, "session_description", "-");
    asynchronous_media = vtl_json_get_bool(config, "asynchronous_media", 0) == 1;
    // A sender whose template failed gets no legs and no bindings.
    if (init(parentFlow->node, parentFlow, resourceName, config, vtl_json_get_file_path("sender.json").c_str()))
        initTransportFromConfig(config);
}

Sender::~Sender() = default;

// The cast holds because the constructor accepts nothing but a Flow as parent.
Flow* Sender::flow() const { return static_cast<Flow*>(parent); }

void Sender::initVideoSenderFromConfig(const cJSON* config) {
    packing_mode = vtl_json_get_str(config, "packing_mode", "");
    transfer_profile = vtl_json_get_str(config, "transfer_profile", "");
    input = vtl_json_get_str(config, "input", "");
}

void Sender::initAudioSenderFromConfig(const cJSON* config) {
    // -1 marks a value the configuration does not give.
    num_channels = vtl_json_get_int(config, "num_channels", -1);
    packet_time = vtl_json_get_int(config, "packet_time", -1);
}

void Sender::initTransportFromConfig(const cJSON* config) {
    const cJSON* sourcePorts = configArray(config, "source_port");
    const cJSON* destinationPorts = configArray(config, "destination_port");
    const cJSON* destinationIps = configArray(config, "destination_ip");
    const cJSON* payloadTypes = configArray(config, "rtp_payload");
    // Holds even when the legs are refused below.
    enableOnStartup = vtl_json_get_bool(config, "enable_on_startup", 0) == 1;
    // A negative count means the arrays disagree in length. The sender then keeps no legs, and
    // initStaged() later refuses it, which makes initRegistration() fail.
    const int count = configuredLegCount(destinationIps, {sourcePorts, destinationPorts, payloadTypes});
    if (count < 0) {
        VTL_ERROR("Transport parameter array sizes are not equal\n");
        return;
    }
    bindInterfacesFromConfig(*facts, configArray(config, "interface_bindings"));
    const bool ipmx = flow()->videoIpmx || flow()->audioIpmx;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        // A leg that is not admitted is skipped, so `transportParams` may end up shorter than
        // `count`. The index passed to the readers below is the position in the configuration
        // arrays.
        if (!legAdmitted(*facts, static_cast<size_t>(count), i)) continue;
        TransportParam leg(legNumber(sourcePorts, i), legNumber(destinationPorts, i), legText(destinationIps, i), "",
                           "", false, legNumber(payloadTypes, i));
        readPrivacyFromConfig(config, i, leg);
        // An RTCP port of 0 (from a port of -1) is staged with no leg.
        if (ipmx) addIpmxRtcp(leg, true);
        transportParams.push_back(leg);
    }
}

// RTCP goes to the same destination on the port after the RTP one, so the leg's own ports and
// address must be filled in first. Ports 5004 and 5004 give RTCP ports 5005 and 5005; a port of -1
// gives 0.
void Sender::addIpmxRtcp(TransportParam& leg, bool enabled) {
    leg.rtcp_source_port = leg.source_port + 1;
    leg.rtcp_destination_ip = leg.destination_ip;
    leg.rtcp_destination_port = leg.destination_port + 1;
    leg.rtcp_enabled = enabled;
}

// Fills in the members that tie the sender to its device and flow, then stages the first
// documents. A false result can come after those members were written, when the first leg is not
// usable.
bool Sender::initRegistration(const cJSON* config) {
    if (!SenderReceiverBase::initRegistration(config)) return false;
    {
        // This scope must close before updateManifestHref(), which locks the same mutex; a
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(registrationMutex);
        cJSON* body = data();
        // The device is two levels above the flow. If the flow has no parent, or that parent has
        // none, "device_id" becomes an empty string.
        const Resource* device = flow()->parent ? flow()->parent->parent : nullptr;
        vtl_json_add_or_replace(body, "device_id", cJSON_CreateString(device ? device->id.c_str() : ""));
        vtl_json_add_or_replace(body, "flow_id", cJSON_CreateString(flow()->id.c_str()));
        const char* transport = vtl_json_get_str(config, "transport", "urn:x-nmos:transport:rtp.mcast");
        vtl_json_add_or_replace(body, "transport", cJSON_CreateString(transport));
    }
    updateManifestHref();
    if (initStaged()) return true;
    VTL_ERROR(
        "Sender %s has no usable first leg: it needs a destination address and source and destination ports "
        "above 0 on an interface with an address\n",
        name.c_str());
    return false;
}

// Builds the staged document from the template and the legs, then makes the active one its copy.
// Once a staged document exists, further calls return true without touching either document or
// enabling the sender again.
bool Sender::initStaged() {
    {
        // Active is locked before staged; code that takes both needs the same order, or two
        // threads can deadlock.
        std::lock_guard<std::mutex> activeLock(activeMutex);
        std::lock_guard<std::mutex> stagedLock(stagedMutex);
        if (staged) return true;
        cJSON* legs = stageFromTemplate("sender_staged.json");
        // Leg 0 is mandatory, also because its privacy values go into each staged leg.
        if (transportParams.empty() || !usableLeg(transportParams[0])) return false;
        const TransportParam& privacy = transportParams[0];
        // At most two legs are staged, however many were configured. Without a legs array the loop
        // is skipped, and the staged document is still copied below.
        for (size_t i = 0; i < 2 && i < transportParams.size() && legs; ++i) {
            const TransportParam& leg = transportParams[i];
            if (!usableLeg(leg)) continue;  // leg 1 only: dropped silently
            const std::string sourceIp = interfaceBindingIpAddress(static_cast<int>(i));
            if (hasRtcp(leg))
                addSenderStagedLegWithRtcp(legs, leg, sourceIp, privacy);
            else
                addSenderStagedLeg(legs, leg, sourceIp, privacy);
        }
        vtl_json_delete(active);
        // A deep copy, so later edits to the staged document do not show in the active one.
        active = cJSON_Duplicate(staged, true);
    }
    // Runs after the block above has released both document locks.
    if (enableOnStartup) forceEnable();
    return true;
}

// Needs `id` to be set, since it is part of the path. Callers must not hold `registrationMutex`,
// which is taken here once the address is built.
void Sender::updateManifestHref() {
    const std::string href = createUrl(*facts, "x-nmos/connection/v1.0/single/senders/" + id + "/transportfile");
    std::lock_guard<std::mutex> lock(registrationMutex);
    vtl_json_add_or_replace(data(), "manifest_href", cJSON_CreateString(href.c_str()));
}

void Sender::updateRegistration(bool noTxtUpdate) {
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        // The flow's media type may have changed since construction, so it is read again before
        // the JPEG XS check depends on it.
        mediaType = flow()->mediaType;
        // A flow that stops being JPEG XS keeps these members as they were.
        if (mediaType == MediaType::Video && flow()->jpegXs) {
            cJSON* body = data();
            vtl_json_add_or_replace(body, "bit_rate", cJSON_CreateNumber(flow()->bit_rate));
            vtl_json_add_or_replace(body, "st2110_21_sender_type", cJSON_CreateString(transfer_profile.c_str()));
        }
    }
    // Called with the mutex already released, after the members above are in place, so the base
    // class works on the refreshed body.
    Resource::updateRegistration(noTxtUpdate);
}

}  // namespace nmos
}  // namespace vantrel
