// A node for transport-file tests: the example node with the senders of a
// test's own configuration, two addressed interfaces (a veth pair, "vtx0"
// 198.51.100.1 and "vtx1" 198.51.100.2, MACs 02:00:00:00:01:01 and
// 02:00:00:00:01:02) and a TAI clock that stands still at 1700000000.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IS04/example_node.h"
#include "simulated_system.h"

namespace is05_test {

extern const char kSdpApi[];  // "http://198.51.100.1:8080/x-nmos/connection"

// The lines, each followed by CR LF.
std::string sdpLines(const std::vector<std::string>& lines);

class SdpNodeTest : public is04_test::ExampleNodeTest {
protected:
    // Starts the node with `config` merged over the example's; `beforeStart`
    // may change the resources first.
    void startSdpNode(const char* config, const std::function<void(vantrel::nmos::Node*)>& beforeStart = {});
    // The sender's page ("transportfile", "staged") under API "v1.0".
    std::string url(const std::string& sender, const std::string& page);
    // The whole response to a GET of the sender's transport file.
    std::string transportFile(const std::string& sender);

    vantrel_host::SimulatedSystem* host = nullptr;
};

}  // namespace is05_test
