/*
 * Composes a sender's SDP text and answers page requests with it. update_SDP gathers the clock
 * lines, a copy of the legs, the layout and the flow's values in one SdpSources, has composeSdp
 * turn that into text and moves the result into Sender::sdp. Its order matters: the layout needs
 * the copied legs, and the values need the kind. Its early returns leave Sender::sdp untouched, so
 * the page handler checks only whether that text is empty, not whether the update worked.
 */
#include "IS05/sdp_transport_file.h"

#include <mutex>

#include "IS04/resource_not_found.h"
#include "IS05/sdp_clock_lines.h"
#include "IS05/sdp_compose_internal.h"
#include "flow/flow.h"
#include "http_headers/http_headers.h"
#include "http_headers/http_headers_internal.h"
#include "node/node.h"
#include "sender/sender.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vantrel/nmos/http_route.h"

using vantrel::nmos::Flow;
using vantrel::nmos::Sender;
using vantrel::nmos::System;

namespace {

// No "Strict-Transport-Security" line, no content length.
const char kTransportFileHead[] =
    "HTTP/1.1 200 OK\r\n" VTL_CLOSE_LINE "Content-Type: application/sdp\r\n" VTL_CORS_LINES VTL_METHODS_PREFIX
    "GET, PUT, POST, HEAD, OPTIONS, DELETE\r\n\r\n";

// From the first two legs and their interface addresses (`sources` holds
// the legs; the addresses are filled in here).
SdpLayout chooseLayout(Sender& sender, SdpSources& sources) {
    sources.bindingAddresses[0] = sender.interfaceBindingIpAddress(0);
    // Fewer than two legs, even none, give Single; the second address then stays empty.
    if (sources.legs.size() < 2) return SdpLayout::Single;
    sources.bindingAddresses[1] = sender.interfaceBindingIpAddress(1);
    // A second leg counts only when both interfaces have an address.
    if (sources.bindingAddresses[0].empty() || sources.bindingAddresses[1].empty()) return SdpLayout::Single;
    const vantrel::nmos::TransportParam& first = sources.legs[0];
    const vantrel::nmos::TransportParam& second = sources.legs[1];
    // Destinations are compared before interfaces: two legs with the same port but different
    // groups give DupGroup even when they leave from one interface address.
    if (first.destination_ip != second.destination_ip || first.destination_port != second.destination_port)
        return SdpLayout::DupGroup;
    if (sources.bindingAddresses[0] != sources.bindingAddresses[1]) return SdpLayout::SsrcGroup;
    return SdpLayout::SsrcGroupDelay;
}

void appendNotFound(HttpResMessage* response) {
    response->appendToBuf(header404, 0);
    response->appendToBuf(resourceNotFoundBody, 0);
}

}  // namespace

void update_SDP(Sender* sender) {
    // A null sender, a null parent and a parent that is not a Flow all give a null flow, so one
    // check covers them.
    Flow* flow = sender ? dynamic_cast<Flow*>(sender->parent) : nullptr;
    // readSdpValues uses gNode->system and sender->node without checks of its own and relies on
    // this one.
    if (!flow || !sender->node || !gNode || !gNode->system) {
        VTL_ERROR("Sender object is not valid\n");
        return;
    }
    SdpSources sources;
    System::SystemTimingInfo timing;
    if (!buildClockReferenceLines(sources.tsRefclkLines, sources.mediaclkLine, timing, *sender)) return;
    {
        // A host thread may hand the legs over meanwhile (a forced enable).
        std::lock_guard<std::mutex> lock(sender->activeMutex);
        // Layout and text both work on this copy, so they agree on the legs, and the mutex is free
        // again before the host is asked for values.
        sources.legs = sender->transportParams;
    }
    sources.layout = chooseLayout(*sender, sources);
    sources.kind = sdpKindOf(*sender, *flow);
    sources.values = readSdpValues(*sender, *flow, sources.kind);
    if (sources.layout == SdpLayout::DupGroup && sources.tsRefclkLines.size() < 2) {
        VTL_ERROR("tsRefClk need two elements\n");
        return;
    }
    // A registration without "data" has no version: empty ids.
    const char* seconds = sender->versionSeconds();
    sources.versionSeconds = seconds ? seconds : "";
    sources.sender = sender;
    sources.flow = flow;
    bool cut = false;
    std::string text = composeSdp(sources, cut);
    // A cut text is logged but still stored and served.
    if (cut) VTL_ERROR("SDP transport file of sender %s too long: cut\n", sender->name.c_str());
    sender->sdp = std::move(text);
}

void CMSenderTransportfilePage(HttpReqMessage* request, HttpResMessage* response) {
    const std::string id =
        vantrel::nmos::extractFromStringReverse("/", "/transportfile", request->url ? request->url : "");
    Sender* sender = gNode ? gNode->getSenderWithId(id) : nullptr;
    if (!sender) {
        VTL_ERROR("Sender with id %s not found\n", id.c_str());
        appendNotFound(response);
        return;
    }
    update_SDP(sender);
    // After a failed update an earlier text passes this test and is served.
    if (sender->sdp.empty()) {
        // Nothing composed yet: no file to serve.
        VTL_ERROR("Sender with id %s has no transport file\n", id.c_str());
        appendNotFound(response);
        return;
    }
    // The head ends with the blank line that closes the headers, so the SDP text must follow it
    // directly.
    response->appendToBuf(kTransportFileHead, 0);
    response->appendToBuf(sender->sdp);
}
