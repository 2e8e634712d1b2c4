#include "IS05/sdp_clock_lines.h"

#include <cctype>

#include "node/node.h"
#include "sender/sender.h"
#include "util/log.h"

using vantrel::nmos::Node;
using vantrel::nmos::System;

namespace {

// With PTP not locked: the MAC of every node interface with an address, once
// for each binding that names it, in the order of the node's interfaces.
void appendLocalMacLines(std::vector<std::string>& lines, const Node& node, const std::vector<std::string>& bindings) {
    for (const Node::Interface& interface : node.interfaces) {
        if (interface.ip.empty()) continue;
        for (const std::string& binding : bindings)
            if (binding == interface.name) lines.push_back("a=ts-refclk:localmac=" + interface.mac + "\r\n");
    }
}

// Locked to a grandmaster the host names (in upper-case hex, whatever case it
// gives), or to a PTP time the host cannot name.
std::string ptpReference(const System::GetPtpClockInfo& ptp) {
    if (ptp.clockIdentity.empty()) return "ptp=IEEE1588-2008:traceable";
    std::string identity = ptp.clockIdentity;
    for (char& c : identity) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "ptp=IEEE1588-2008:" + identity + ":" + std::to_string(ptp.domain < 0 ? 0 : ptp.domain);
}

}  // namespace

bool buildClockReferenceLines(std::vector<std::string>& tsRefclkLines, std::string& mediaclkLine,
                              System::SystemTimingInfo& timing, vantrel::nmos::Sender& sender) {
    System* system = gNode ? gNode->system : nullptr;
    timing.resourceId = sender.resourceId;
    if (system && system->getSystemTimingInfo(timing)) {
        for (size_t i = 0; i < sender.interfaceBindings.size(); ++i)
            tsRefclkLines.push_back("a=ts-refclk:" + timing.tsRefclk + "\r\n");
        mediaclkLine = "a=mediaclk:" + timing.mediaclk + "\r\n";
    } else if (system) {
        mediaclkLine = sender.asynchronous_media ? "a=mediaclk:sender\r\n" : "a=mediaclk:direct=0\r\n";
        System::GetPtpClockInfo ptp;
        system->getPtpClockInfo(ptp);
        if (ptp.locked) {
            const std::string line = "a=ts-refclk:" + ptpReference(ptp) + "\r\n";
            for (size_t i = 0; i < sender.interfaceBindings.size(); ++i) tsRefclkLines.push_back(line);
        } else {
            appendLocalMacLines(tsRefclkLines, *gNode, sender.interfaceBindings);
        }
    }
    if (tsRefclkLines.empty()) {
        VTL_ERROR("No sender interfaces found\n");
        return false;
    }
    return true;
}
