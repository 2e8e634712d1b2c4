// The start-up query: with "query_transport_params_on_startup", the running
// node takes each receiver's and then each sender's legs and enable state
// from the host before its loop runs; without it the host is not asked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "endpoint_node.h"
#include "support/json_text.h"
#include "support/test_node.h"

using namespace vantrel::nmos;
using vantrel_test::EndpointNode;

namespace {

// The "resource_id" values tie these resources to the host's answers built below. Each has one
// leg, whose ports and addresses differ from the host's, so the origin of a value can be read from
// the result.
const char kResources[] = R"(
    "tx": {"type": "sender", "parent": "vflow", "resource_id": "tx", "destination_ip": ["239.0.0.1"],
           "source_port": [5004], "destination_port": [5006], "rtp_payload": [96]},
    "rx": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": "rx",
           "multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96]})";

System::GetTransportParameters hostLegs(const std::string& resourceId, std::vector<TransportParam> legs) {
    System::GetTransportParameters values;
    values.resourceId = resourceId;
    values.transportParams = std::move(legs);
    return values;
}

// Answers true because both resources start disabled; a false would not show whether the answer
// was used.
System::GetResourceEnabled hostEnabled(const std::string& resourceId) {
    System::GetResourceEnabled enabled;
    enabled.resourceId = resourceId;
    enabled.enabled = true;
    return enabled;
}

// "seconds:nanoseconds" as nanoseconds.
long long versionNanoseconds(const std::string& version) {
    // The text must contain a colon. Both parts are read as numbers because a comparison as text
    // would put "5:10" before "5:9"; here they become 5000000010 and 5000000009.
    const size_t colon = version.find(':');
    return std::atoll(version.substr(0, colon).c_str()) * 1000000000LL + std::atoll(version.substr(colon + 1).c_str());
}

// Runs the node until its loop runs, then stops it.
void runOnce(vantrel::nmos::Node* node) {
    // A failed ASSERT leaves only this function, and the calling test carries on. On success the
    // node has been stopped on return, so the caller reads the resources while no loop is changing
    // them.
    vantrel_test::RunningNode running(node);
    ASSERT_TRUE(running.waitUntilRunning());
    EXPECT_TRUE(running.stop());
}

TEST(StartupQuery, LegsAndEnableStatesComeFromTheHost) {
    EndpointNode endpoints;
    ASSERT_TRUE(
        endpoints.finish(kResources, {"tx", "rx"}, R"({"hw-interface": {"query_transport_params_on_startup": true}})"));
    Sender* sender = endpoints.sender("tx");
    Receiver* receiver = endpoints.receiver("rx");
    ASSERT_TRUE(sender && receiver);

    // The arguments are source port, destination port, destination, source and multicast address,
    // RTP state, payload type, then the privacy fields, the first being the protocol.
    TransportParam receiverLeg(-1, 6000, "", "192.0.2.5", "239.9.0.1", true, 101, "RTP");
    receiverLeg.source_port = 1234;                                        // a receiver takes no source port
    TransportParam extraLeg(7, 7, "239.9.9.9", "", "239.9.9.9", true, 7);  // a leg the receiver lacks
    // The answers must be in place before the node runs, since it asks while starting. Two legs
    // are offered to a receiver that has one.
    endpoints.host().setTransportParameters(hostLegs("rx", {receiverLeg, extraLeg}));
    endpoints.host().setResourceEnabled(hostEnabled("rx"));
    // The payload type left at -1 is taken too.
    TransportParam senderLeg(7000, 7002, "239.8.0.1", "198.51.100.1", "239.7.7.7", true, -1, "", "", "iv");
    endpoints.host().setTransportParameters(hostLegs("tx", {senderLeg}));
    endpoints.host().setResourceEnabled(hostEnabled("tx"));

    runOnce(endpoints.node);
    // One call for each of the two resources, not one for each leg.
    EXPECT_EQ(2, endpoints.host().callCount("getTransportParameters"));
    EXPECT_EQ(2, endpoints.host().callCount("getResourceEnabled"));

    // Port 1234 has not arrived, so the source port is still -1, and the surplus leg was dropped
    // instead of being added.
    EXPECT_EQ("-1/6000 dest= src=192.0.2.5 mcast=239.9.0.1 rtp=1 pt=101 privacy=RTP,,,,,,,,",
              vantrel_test::legsText(receiver->transportParams));
    // The staged document is brought in line with the new legs. "interface_ip" is still the node's
    // own address.
    EXPECT_EQ(
        R"({"sender_id":null,"master_enable":true,"activation":{"mode":null,"requested_time":null,)"
        R"("activation_time":null},"transport_file":{"data":null,"type":null},"transport_params":[)"
        R"({"multicast_ip":"239.9.0.1","destination_port":6000,"interface_ip":"127.0.0.1","source_ip":"192.0.2.5",)"
        R"("rtp_enabled":true,"ext_privacy_protocol":"RTP"}]})",
        vantrel_test::stagedText(*receiver));
    EXPECT_EQ("true", vantrel_test::member(vantrel_test::activeText(*receiver), {"master_enable"}));
    // The host reported the receiver as enabled, so the active document must hold the same legs as
    // the staged one and not those of the configuration.
    EXPECT_EQ(vantrel_test::member(vantrel_test::stagedText(*receiver), {"transport_params"}),
              vantrel_test::member(vantrel_test::activeText(*receiver), {"transport_params"}));
    EXPECT_EQ(R"({"sender_id":null,"active":true})", vantrel_test::dataMember(*receiver, {"subscription"}));

    // A sender takes destination, source port and the rest, not the host's
    // source or multicast address.
    EXPECT_EQ("7000/7002 dest=239.8.0.1 src= mcast= rtp=1 pt=-1 privacy=,,iv,,,,,,",
              vantrel_test::legsText(sender->transportParams));
    EXPECT_EQ(R"([{"destination_ip":"239.8.0.1","source_ip":"127.0.0.1","destination_port":7002,"source_port":7000,)"
              R"("rtp_enabled":true,"ext_privacy_iv":"iv"}])",
              vantrel_test::member(vantrel_test::stagedText(*sender), {"transport_params"}));
    EXPECT_EQ(R"({"receiver_id":null,"active":true})", vantrel_test::dataMember(*sender, {"subscription"}));
    // Receivers first, then senders.
    EXPECT_LT(versionNanoseconds(receiver->version()), versionNanoseconds(sender->version()));
}

// The setting is present but holds the text "yes" instead of the boolean true, and that counts as
// not set.
TEST(StartupQuery, HostIsNotAskedWithoutTheSetting) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(kResources, {"tx", "rx"},
                                 R"({"hw-interface": {"query_transport_params_on_startup": "yes"}})"));
    // An answer that would be visible if used: it would move the receiver from port 5004 to 6000.
    endpoints.host().setTransportParameters(hostLegs("rx", {TransportParam(-1, 6000, "", "", "239.9.0.1", true, 101)}));
    const std::string before = vantrel_test::legsText(endpoints.receiver("rx")->transportParams);
    runOnce(endpoints.node);
    EXPECT_EQ(0, endpoints.host().callCount("getTransportParameters"));
    EXPECT_EQ(0, endpoints.host().callCount("getResourceEnabled"));
    // Covers the legs themselves, which must come through a full start and stop of the node as
    // configured.
    EXPECT_EQ(before, vantrel_test::legsText(endpoints.receiver("rx")->transportParams));
}

}  // namespace
