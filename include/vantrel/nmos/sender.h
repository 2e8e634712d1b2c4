// An IS-04/IS-05 sender: one RTP output of the device, carrying the flow it
// hangs under. Built from its configuration entry: format values for SDP
// generation, transport legs (one per network interface it sends from) and
// their interface bindings. The node's registration walk then completes its
// registration ("device_id", "flow_id", "transport", "manifest_href") and
// makes its first staged and active IS-05 documents.
//
// Threads: construction, initRegistration and initStaged run on the thread
// that finishes the configuration, before the node's loop. The own fields
// below have no lock: they are written and read on the node thread (host
// format reports, configuration routes, SDP generation).
#pragma once

#include <string>

#include "vantrel/nmos/sender_receiver_base.h"

namespace vantrel {
namespace nmos {

class Flow;

class Sender : public SenderReceiverBase {
public:
    // Files the sender under `flow` (template "sender.json"). When the
    // template or the sender's UUID cannot be had the sender is linked nowhere,
    // has no legs and no registration document: its creator deletes it.
    Sender(Flow* flow, const char* name, const cJSON* config);
    ~Sender() override;

    Type type() const override { return Type::Sender; }
    // Registration members and the first staged and active documents. False
    // when the base registration fails or leg 0 is missing or unusable (a
    // destination address, and source and destination ports above 0).
    bool initRegistration(const cJSON* config) override;
    // Takes the media type, and for a JPEG XS flow "bit_rate" and
    // "st2110_21_sender_type", from the flow again; then re-versions.
    void updateRegistration(bool noTxtUpdate) override;
    // Rebuild the legs from the active document and hand them to the host:
    // activateResource, or setTransport. The host's result.
    bool activate() override;
    bool setTransport() override;

    void initVideoSenderFromConfig(const cJSON* config);
    void initAudioSenderFromConfig(const cJSON* config);
    // "enable_on_startup", the interface bindings and the legs.
    void initTransportFromConfig(const cJSON* config);
    // The staged and active documents, once; false without a usable leg 0.
    bool initStaged();
    // "manifest_href": the node's IS-05 v1.0 transport file URL of this sender.
    void updateManifestHref();

    Flow* flow() const;

    std::string packing_mode;
    std::string transfer_profile;  // ST 2110-21 sender type
    std::string owner_description = "-";
    std::string session_description = "-";
    std::string input;  // kept for the host
    std::string sdp;    // the last SDP transport file composed for the sender
    int32_t num_channels = -1;
    int32_t packet_time = -1;  // microseconds
    bool asynchronous_media = false;

private:
    bool handOver(bool activateOnHost);
    // An IPMX leg's RTCP: to its destination address, each port one above
    // the RTP one (a port of -1 gives 0), on or off as told.
    static void addIpmxRtcp(TransportParam& leg, bool enabled);
};

}  // namespace nmos
}  // namespace vantrel
