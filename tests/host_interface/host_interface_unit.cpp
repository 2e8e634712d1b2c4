// A host's source file: it includes only the host interface and builds,
// moves, reads and destroys the records the library hands over.
#include "host_interface_unit.h"

#include <memory>
#include <utility>

#include "vantrel/nmos/application.h"
#include "vantrel/nmos/system.h"

namespace host_unit {

std::string activationRequestRoundTrip() {
    using vantrel::nmos::Sdp;
    using vantrel::nmos::System;
    using vantrel::nmos::TransportParam;

    System::ActivateResource request;
    request.sdp = std::make_unique<Sdp>("v=0\n", Sdp::MediaType::Audio);
    request.transportParams.emplace_back(5004, 5006, "239.1.1.1", "10.0.0.1", "", true, 97);
    request.transportParams.push_back(TransportParam{});
    request.sdpText = "v=0\n";
    request.peerId = "peer";

    System::ActivateResource moved = std::move(request);
    std::string read = moved.sdp->text + moved.transportParams[0].destination_ip + " " +
                       std::to_string(moved.transportParams[1].rtcp_destination_port) + " " + moved.peerId;
    moved.sdp.reset();  // the host may also drop the Sdp itself
    return read;
}

}  // namespace host_unit
