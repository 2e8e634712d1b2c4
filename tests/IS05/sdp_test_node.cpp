/*
 * Creates the two addressed interfaces first and then starts the node, which is told to use the
 * operating system's interfaces. startSdpNode adds the test's configuration to the example setup
 * and fixes the TAI clock before the start. url and transportFile need the started node, because
 * the sender's id is looked up in it.
 */
#include "sdp_test_node.h"

#include "is05_client.h"
#include "support/veth_pair.h"

namespace is05_test {

const char kSdpApi[] = "http://198.51.100.1:8080/x-nmos/connection";

std::string sdpLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void SdpNodeTest::startSdpNode(const char* config, const std::function<void(vantrel::nmos::Node*)>& beforeStart) {
    ASSERT_TRUE(vantrel_test::addVethPair({"vtx0", "198.51.100.1/24", "02:00:00:00:01:01"},
                                          {"vtx1", "198.51.100.2/24", "02:00:00:00:01:02"}));
    is04_test::ExampleNodeSetup setup;
    setup.extraConfigs.push_back(config);
    setup.prepareHost = [this](vantrel_host::SimulatedSystem& system) {
        system.setTaiTime({1700000000, 500});
        system.useOperatingSystemInterfaces(true);
        // Borrowed, not owned: a test uses it to change the simulated system after the start.
        host = &system;
    };
    startNode(beforeStart, setup);
}

std::string SdpNodeTest::url(const std::string& sender, const std::string& page) {
    return std::string(kSdpApi) + "/v1.0/single/senders/" + senderId(node, sender) + "/" + page;
}

std::string SdpNodeTest::transportFile(const std::string& sender) {
    return request("GET", url(sender, "transportfile"));
}

}  // namespace is05_test
