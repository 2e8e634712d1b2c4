// One RTP leg of a sender or receiver: a plain value record. A port or delay of
// -1 and an empty text mean "not set"; only set values are copied. Legs are
// handed to the host inside System::ActivateResource and the other records of
// system.h; the host may copy them freely.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vantrel {
namespace nmos {

struct TransportParam {
    TransportParam() = default;
    TransportParam(int32_t sourcePort, int32_t destinationPort, std::string destinationIp, std::string sourceIp,
                   std::string multicastIp, bool rtpEnabled, int32_t rtpPayload, std::string privacyProtocol = "",
                   std::string privacyMode = "", std::string privacyIv = "", std::string privacyKeyGenerator = "",
                   std::string privacyKeyVersion = "", std::string privacyKeyId = "",
                   std::string privacyEcdhSenderPublicKey = "", std::string privacyEcdhReceiverPublicKey = "",
                   std::string privacyEcdhCurve = "")
        : source_port(sourcePort),
          destination_port(destinationPort),
          destination_ip(std::move(destinationIp)),
          source_ip(std::move(sourceIp)),
          multicast_ip(std::move(multicastIp)),
          rtp_enabled(rtpEnabled),
          rtp_payload(rtpPayload),
          ext_privacy_protocol(std::move(privacyProtocol)),
          ext_privacy_mode(std::move(privacyMode)),
          ext_privacy_iv(std::move(privacyIv)),
          ext_privacy_key_generator(std::move(privacyKeyGenerator)),
          ext_privacy_key_version(std::move(privacyKeyVersion)),
          ext_privacy_key_id(std::move(privacyKeyId)),
          ext_privacy_ecdh_sender_public_key(std::move(privacyEcdhSenderPublicKey)),
          ext_privacy_ecdh_receiver_public_key(std::move(privacyEcdhReceiverPublicKey)),
          ext_privacy_ecdh_curve(std::move(privacyEcdhCurve)) {}

    int32_t source_port = -1;
    int32_t destination_port = -1;
    std::string destination_ip;
    std::string source_ip;
    std::string multicast_ip;
    std::string reserved;  // never set or read
    bool rtp_enabled = false;
    int32_t rtp_payload = -1;
    std::string ext_privacy_protocol;
    std::string ext_privacy_mode;
    std::string ext_privacy_iv;
    std::string ext_privacy_key_generator;
    std::string ext_privacy_key_version;
    std::string ext_privacy_key_id;
    std::string ext_privacy_ecdh_sender_public_key;
    std::string ext_privacy_ecdh_receiver_public_key;
    std::string ext_privacy_ecdh_curve;
    bool rtcp_enabled = false;
    std::string rtcp_destination_ip;
    int32_t rtcp_destination_port = -1;
    int32_t rtcp_source_port = -1;
    int32_t ext_link_offset_delay = -1;
};

}  // namespace nmos
}  // namespace vantrel
