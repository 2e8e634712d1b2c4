// The nine IPMX privacy parameters of a leg: their IS-05 member names, in the
// order of TransportParam's fields, with the field of each. The library only
// copies their values between configuration, host, legs and documents.
#pragma once

#include <string>

#include "vantrel/nmos/transport_param.h"

namespace vantrel {
namespace nmos {

struct PrivacyMember {
    const char* name;
    std::string TransportParam::*field;
};

inline constexpr PrivacyMember kPrivacyMembers[] = {
    {"ext_privacy_protocol", &TransportParam::ext_privacy_protocol},
    {"ext_privacy_mode", &TransportParam::ext_privacy_mode},
    {"ext_privacy_iv", &TransportParam::ext_privacy_iv},
    {"ext_privacy_key_generator", &TransportParam::ext_privacy_key_generator},
    {"ext_privacy_key_version", &TransportParam::ext_privacy_key_version},
    {"ext_privacy_key_id", &TransportParam::ext_privacy_key_id},
    {"ext_privacy_ecdh_sender_public_key", &TransportParam::ext_privacy_ecdh_sender_public_key},
    {"ext_privacy_ecdh_receiver_public_key", &TransportParam::ext_privacy_ecdh_receiver_public_key},
    {"ext_privacy_ecdh_curve", &TransportParam::ext_privacy_ecdh_curve},
};

}  // namespace nmos
}  // namespace vantrel
