// Writing an SDP transport file from fixed templates: the sender's kind and
// layout choose the lines, the sources fill them. Outside and host texts are
// only ever arguments of the line formats.
#pragma once

#include <string>
#include <vector>

#include "IS05/sdp_transport_file.h"
#include "IS05/sdp_values_internal.h"
#include "vantrel/nmos/transport_param.h"

// Longest text a file may have; longer compositions are cut there.
constexpr size_t kMaxSdpLength = 2047;

struct SdpSources {
    const vantrel::nmos::Sender* sender = nullptr;
    const vantrel::nmos::Flow* flow = nullptr;
    SdpKind kind = SdpKind::Data;
    SdpLayout layout = SdpLayout::Single;
    std::string versionSeconds;                       // sess-id and sess-version
    std::vector<vantrel::nmos::TransportParam> legs;  // a missing leg reads as the presets
    std::string bindingAddresses[2];                  // of legs 0 and 1
    SdpValues values;
    std::vector<std::string> tsRefclkLines;  // each with its CR LF; line 1 for the second DupGroup section
    std::string mediaclkLine;                // with its CR LF
};

// The file's text, at most kMaxSdpLength characters; `cut` tells whether
// something did not fit.
std::string composeSdp(const SdpSources& sources, bool& cut);
