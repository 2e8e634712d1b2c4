// The start-up query: before the node's loop runs, each receiver and then
// each sender takes the transport parameters and the enable state the host
// holds for it (by its host resource id), through the leg setters (which
// refuse legs the resource does not have), into its staged and active
// documents.
#include "node/node_private.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

// One default leg per leg of the resource, for the host to fill in.
System::GetTransportParameters transportRequest(const SenderReceiverBase& resource, bool isSender) {
    System::GetTransportParameters request;
    request.resourceId = resource.resourceId;
    request.transportParams.assign(resource.transportParams.size(), TransportParam());
    request.isSender = isSender;
    request.interfaceBindings = resource.interfaceBindings;
    return request;
}

// The privacy parameters' setters, in the order of their fields.
struct PrivacySetter {
    std::string TransportParam::*field;
    bool (SenderReceiverBase::*set)(int, const char*);
};

constexpr PrivacySetter kPrivacySetters[] = {
    {&TransportParam::ext_privacy_protocol, &SenderReceiverBase::addPepProtocol},
    {&TransportParam::ext_privacy_mode, &SenderReceiverBase::addPepMode},
    {&TransportParam::ext_privacy_iv, &SenderReceiverBase::addPepIv},
    {&TransportParam::ext_privacy_key_generator, &SenderReceiverBase::addPepKeyGenerator},
    {&TransportParam::ext_privacy_key_version, &SenderReceiverBase::addPepKeyVersion},
    {&TransportParam::ext_privacy_key_id, &SenderReceiverBase::addPepKeyId},
    {&TransportParam::ext_privacy_ecdh_sender_public_key, &SenderReceiverBase::addPepEcdhSenderPublicKey},
    {&TransportParam::ext_privacy_ecdh_receiver_public_key, &SenderReceiverBase::addPepEcdhReceiverPublicKey},
    {&TransportParam::ext_privacy_ecdh_curve, &SenderReceiverBase::addPepEcdhCurve},
};

// The values every resource takes: privacy texts that are set, then RTP on
// or off and the payload type, always.
void applyCommonValues(SenderReceiverBase& resource, int leg, const TransportParam& values) {
    for (const PrivacySetter& setter : kPrivacySetters) {
        const std::string& text = values.*setter.field;
        if (!text.empty()) (resource.*setter.set)(leg, text.c_str());
    }
    resource.addRtpEnabled(leg, values.rtp_enabled);
    resource.addRtpPayload(leg, values.rtp_payload);  // -1 too
    VTL_TRACE("Rtp enabled State: %d, %d\n", leg, values.rtp_enabled ? 1 : 0);
}

void query(Node* node, SenderReceiverBase& resource, bool isSender) {
    System::GetTransportParameters parameters = transportRequest(resource, isSender);
    node->system->getTransportParameters(parameters);
    System::GetResourceEnabled enabled;
    enabled.resourceId = resource.resourceId;
    enabled.enabled = false;
    enabled.isSender = isSender;
    node->system->getResourceEnabled(enabled);

    int leg = 0;
    for (const TransportParam& values : parameters.transportParams) {
        if (values.destination_port != -1) resource.addDestinationPort(leg, values.destination_port);
        if (isSender) {
            if (!values.destination_ip.empty()) resource.addDestinationIp(leg, values.destination_ip.c_str());
            if (values.source_port != -1) resource.addSourcePort(leg, values.source_port);
        } else {
            if (!values.multicast_ip.empty()) resource.addMulticastIp(leg, values.multicast_ip.c_str());
            if (!values.source_ip.empty()) resource.addSourceIp(leg, values.source_ip.c_str());
        }
        applyCommonValues(resource, leg, values);
        ++leg;
    }
    resource.updateStaged(enabled.enabled);
}

}  // namespace

void queryTransportParametersOnStartup(Node* node) {
    for (Receiver* receiver : node->receivers()) query(node, *receiver, false);
    for (Sender* sender : node->senders()) query(node, *sender, true);
}

}  // namespace nmos
}  // namespace vantrel
