// The clock lines of a sender's SDP transport file: one reference-clock line
// ("a=ts-refclk:", RFC 7273) per interface binding and one media-clock line
// ("a=mediaclk:"), each ending in CR LF. The host may give both texts
// (System::getSystemTimingInfo); otherwise they are derived from the host's
// PTP state, the node's interfaces and Sender::asynchronous_media. Node
// thread; no lock is held while the host is called.
#pragma once

#include <string>
#include <vector>

#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Sender;
}
}  // namespace vantrel

// Appends the ts-refclk lines to `tsRefclkLines` and replaces `mediaclkLine`.
// `timing` is the caller's record, filled with the sender's host id here.
// False (logged) when no ts-refclk line could be made.
bool buildClockReferenceLines(std::vector<std::string>& tsRefclkLines, std::string& mediaclkLine,
                              vantrel::nmos::System::SystemTimingInfo& timing, vantrel::nmos::Sender& sender);
