// An IS-04/IS-05 receiver: one RTP input of the device it hangs under. Built
// from its configuration entry: media type ("sample_mode" or "frame_width"),
// transport legs (one per network interface it receives on) and their
// interface bindings. The node's registration walk then completes its
// registration ("device_id", "transport", "format" and the capabilities in
// "caps") and makes its first staged and active IS-05 documents. At every
// hand-over to the host a staged transport file is also written to the
// receiver's SDP file, sdpFilePath().
//
// Threads: construction, initRegistration and initStaged run on the thread
// that finishes the configuration, before the node's loop; the leg setters
// are for the start-up query on the node thread before its loop.
#pragma once

#include <string>

#include "vantrel/nmos/sender_receiver_base.h"

namespace vantrel {
namespace nmos {

class Device;

class Receiver : public SenderReceiverBase {
public:
    // Files the receiver under `device` (template "receiver.json"). When the
    // template or the receiver's UUID cannot be had the receiver is linked
    // nowhere and has no registration document: its creator deletes it.
    Receiver(Device* device, const char* name, const cJSON* config);
    ~Receiver() override;

    Type type() const override { return Type::Receiver; }
    // Registration members and the first staged and active documents; false
    // only when the base registration fails (a receiver without usable legs
    // registers with none staged).
    bool initRegistration(const cJSON* config) override;
    // Rebuild the legs from the active document (payload types from the legs
    // a staged transport file configures), write that file, and hand the legs
    // to the host: activateResource, or setTransport. The host's result.
    bool activate() override;
    bool setTransport() override;

    // "enable_on_startup", the interface bindings and the legs.
    void initTransportFromConfig(const cJSON* config);
    // The staged and active documents, once. Always true.
    bool initStaged();
    // Sets the link offset delay of leg `leg`; false, and nothing changed,
    // when the leg does not exist.
    bool addLinkOffsetDelay(int leg, int delay);

    // "/var/rx-" + resourceId + ".sdp".
    std::string sdpFilePath() const;

private:
    // `operation` names the caller in the traces.
    bool handOver(bool activateOnHost, const char* operation);
};

}  // namespace nmos
}  // namespace vantrel
