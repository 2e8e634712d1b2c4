// What a receiver takes from an SDP transport file (AMWA IS-05, RTP
// transport type): the media sections of its own kind configure its legs,
// the first section leg 0 and the section grouped with it as "DUP" (RFC 7104,
// a=group:DUP with a=mid) leg 1; one section that is its own duplicate
// (a=ssrc-group:DUP with a=duplication-delay) configures both legs alike, and
// one whose source filter names two sources gives leg k source k.
//
// The connection address is the section's c= line, else the session's. A
// multicast address is the group to join; any other address is the
// receiver's own (unicast). The source is the first source of the first
// "incl" filter (the section's filters, else the session's) whose destination
// is that address or "*"; an "excl" filter names hosts to refuse, never a
// source. No such filter means any source.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vantrel/nmos/sdp.h"

namespace vantrel {
namespace nmos {

// One receiver leg as a transport file configures it.
struct SdpReceiverLeg {
    enum class Address {
        None,         // no usable connection address (none, or not an IP address)
        Multicast,    // `address` is the group
        Unicast,      // `address` is the receiver's own
        Unspecified,  // 0.0.0.0 or "::": not multicast, and no address of the receiver
    };
    Address kind = Address::None;
    std::string address;   // without "/ttl" or "/count"
    std::string sourceIp;  // "" for any source
    int port = -1;         // the m= port; -1 when there is none
    int payload = -1;      // the first rtpmap's payload type, else the m= line's first format; -1 when none
};

struct SdpReceiverFile {
    std::vector<SdpReceiverLeg> legs;  // entry i for leg i; never more than the receiver's legs
    std::string refusal;               // why the receiver cannot use the file; "" when it can
};

// Reads a file `sdp` for a receiver of `sdp.mediaType` with `legCount` legs.
// `parsed` is what sdp.parse() returned. A text that is not SDP (unreadable,
// or without a v= line), one without media and one with no media section of
// the receiver's kind (m=video for video, m=audio for audio, m=video or
// m=application for data) are refused, with the reason.
SdpReceiverFile readReceiverLegs(const Sdp& sdp, bool parsed, size_t legCount);

}  // namespace nmos
}  // namespace vantrel
