// A forced disable from a host thread against an activation on the node's
// loop, landing anywhere from before the activation swaps its documents to
// after it has called the host: whichever way they meet, the resource ends
// disabled in its documents and its IS-04 subscription, and the last call the
// host received for it is the deactivation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "endpoint_node.h"
#include "support/json_text.h"

using namespace vantrel::nmos;
using vantrel_test::EndpointNode;

namespace {

// A transport file of many media sections: the receiver's activation parses
// it, which widens the window between its swap and its call to the host.
std::string manyStreams() {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=many\r\nt=0 0\r\n";
    for (int i = 0; i < 300; ++i)
        sdp +=
            "m=video 5004 RTP/AVP 112\r\nc=IN IP4 239.1.0.1/32\r\na=source-filter: incl IN IP4 239.1.0.1 10.0.0.1\r\n"
            "a=rtpmap:112 jxsv/90000\r\n";
    return vantrel_test::quoted(sdp);
}

// The last of the host's activations and deactivations.
std::string lastHandOver(vantrel_host::SimulatedSystem& host) {
    std::string last;
    for (const std::string& call : host.calls())
        if (call == "activateResource" || call == "deactivateResource") last = call;
    return last;
}

std::string masterEnable(const std::string& document) { return vantrel_test::member(document, {"master_enable"}); }

TEST(ActivationRace, ForcedDisableFromAHostThreadAlwaysWins) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(R"(
        "s": {"type": "sender", "parent": "vflow", "destination_ip": ["239.0.0.1"], "source_port": [5004],
              "destination_port": [5006], "rtp_payload": [96]},
        "r": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": "rx",
              "multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96]})",
                                 {"s", "r"}));
    const std::string transportFile = manyStreams();
    for (const char* name : {"s", "r"}) {
        auto* endpoint = dynamic_cast<SenderReceiverBase*>(endpoints.node->getResourceWithName(name));
        ASSERT_NE(nullptr, endpoint);
        std::string body = R"({"master_enable": true, "activation": {"mode": "activate_immediate"})";
        if (endpoint->type() == Resource::Type::Receiver)
            body += R"(, "transport_file": {"type": "application/sdp", "data": )" + transportFile + "}";
        body += "}";
        auto stageActivation = [&] {
            vantrel_test::Json patch = vantrel_test::parse(body.c_str());
            ASSERT_NE(nullptr, endpoint->patchStaged(patch.get(), true).text) << name;
        };

        // How long an activation takes here; the disables land across it.
        stageActivation();
        const auto start = std::chrono::steady_clock::now();
        endpoints.runDueEvents();
        const auto activationTime = std::chrono::steady_clock::now() - start;
        ASSERT_EQ("activateResource", lastHandOver(endpoints.host()));

        const int rounds = 24;
        for (int round = 0; round < rounds; ++round) {
            stageActivation();
            std::atomic<bool> go{false};
            std::thread hostThread([&] {
                while (!go) std::this_thread::yield();
                std::this_thread::sleep_for(activationTime * round / rounds);
                endpoint->forceDisable();
            });
            go = true;
            endpoints.runDueEvents();  // the activation, on the node's loop
            hostThread.join();
            EXPECT_EQ("false", masterEnable(vantrel_test::stagedText(*endpoint))) << name << " round " << round;
            EXPECT_EQ("false", masterEnable(vantrel_test::activeText(*endpoint))) << name << " round " << round;
            EXPECT_EQ("false", vantrel_test::dataMember(*endpoint, {"subscription", "active"}))
                << name << " round " << round;
            EXPECT_EQ("deactivateResource", lastHandOver(endpoints.host())) << name << " round " << round;
            EXPECT_EQ(ActivationMode::None, endpoint->pendingActivation);
        }
    }
}

}  // namespace
