// The leg setters: each stores one value in one leg of transportParams when
// the leg exists. Texts are copied (a null text as ""); no lock is taken.
#include "sender_receiver_base/sender_receiver_base.h"

namespace vantrel {
namespace nmos {

namespace {
// Building a std::string from a null pointer is undefined behaviour, so null is caught before the
// conversion. Null and "" look the same from here on, so a caller cannot pass null to mean that
// the old text should stay.
std::string textOf(const char* text) { return text ? text : ""; }
}  // namespace

// The pointer to member picks the field, so the setters differ only in that argument and share
// setLeg's result. The port goes on as given; keeping it within 0 to 65535 is up to the caller.
bool SenderReceiverBase::addSourcePort(int leg, int port) { return setLeg(leg, &TransportParam::source_port, port); }

bool SenderReceiverBase::addDestinationPort(int leg, int port) {
    return setLeg(leg, &TransportParam::destination_port, port);
}

bool SenderReceiverBase::addDestinationIp(int leg, const char* address) {
    return setLeg(leg, &TransportParam::destination_ip, textOf(address));
}

// The address text is not parsed here, and setting it leaves the leg's other address members as
// they are.
bool SenderReceiverBase::addSourceIp(int leg, const char* address) {
    return setLeg(leg, &TransportParam::source_ip, textOf(address));
}

bool SenderReceiverBase::addMulticastIp(int leg, const char* address) {
    return setLeg(leg, &TransportParam::multicast_ip, textOf(address));
}

bool SenderReceiverBase::addRtpEnabled(int leg, bool enabled) {
    return setLeg(leg, &TransportParam::rtp_enabled, enabled);
}

// RTP payload types are 7 bits wide, so 0 to 127 are the meaningful values; this setter does not
// check the range.
bool SenderReceiverBase::addRtpPayload(int leg, int payloadType) {
    return setLeg(leg, &TransportParam::rtp_payload, payloadType);
}

bool SenderReceiverBase::addPepProtocol(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_protocol, textOf(value));
}

bool SenderReceiverBase::addPepMode(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_mode, textOf(value));
}

bool SenderReceiverBase::addPepIv(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_iv, textOf(value));
}

bool SenderReceiverBase::addPepKeyGenerator(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_key_generator, textOf(value));
}

// The version travels as text, not as a number, so leading zeros are kept: "0001" does not become
// "1".
bool SenderReceiverBase::addPepKeyVersion(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_key_version, textOf(value));
}

bool SenderReceiverBase::addPepKeyId(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_key_id, textOf(value));
}

bool SenderReceiverBase::addPepEcdhSenderPublicKey(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_ecdh_sender_public_key, textOf(value));
}

bool SenderReceiverBase::addPepEcdhReceiverPublicKey(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_ecdh_receiver_public_key, textOf(value));
}

bool SenderReceiverBase::addPepEcdhCurve(int leg, const char* value) {
    return setLeg(leg, &TransportParam::ext_privacy_ecdh_curve, textOf(value));
}

bool SenderReceiverBase::addRtcpEnabled(int leg, bool enabled) {
    return setLeg(leg, &TransportParam::rtcp_enabled, enabled);
}

bool SenderReceiverBase::addRtcpDestinationIp(int leg, const char* address) {
    return setLeg(leg, &TransportParam::rtcp_destination_ip, textOf(address));
}

// Not derived from the RTP port: after addDestinationPort(0, 5004) the customary RTCP port 5005
// still has to be set through this call.
bool SenderReceiverBase::addRtcpDestinationPort(int leg, int port) {
    return setLeg(leg, &TransportParam::rtcp_destination_port, port);
}

bool SenderReceiverBase::addRtcpSourcePort(int leg, int port) {
    return setLeg(leg, &TransportParam::rtcp_source_port, port);
}

}  // namespace nmos
}  // namespace vantrel
