// A flow's re-registration reads the host's clock (for its own version and
// its source's) with no registration document held: a host whose clock
// waits for another thread that reads the flow's document gets through.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "flow/flow.h"
#include "node/node.h"
#include "source/source.h"
#include "support/clock_sharing_host.h"
#include "support/test_node.h"

using namespace vantrel::nmos;

namespace {

struct ClockCase {
    const char* name;
    const char* source;   // the flow's parent
    const char* members;  // the flow's format
    int channels;         // as the host reports them; -1: none reported
};

const ClockCase kCases[] = {
    {"video", "vsrc",
     R"("frame_width": 1920, "frame_height": 1080, "frame_rate": "50", "colorspace": "YCR422",
        "colorimetry": "BT709", "bit_depth": 10, "interlace_mode": "progressive")",
     -1},
    {"audio_with_channels", "asrc", R"("sample_mode": "L24", "sample_rate": 48000, "bit_depth": 24)", 2},
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class FlowClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FlowClock, IsReadWithNoRegistrationDocumentHeld) {
    const ClockCase& c = GetParam();
    vantrel_test::TestApplication application;
    Node* node = vantrel_test::createNode(
        application, {std::string(R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["f"]},
            "resources": {"dev": {"type": "device"},
                "vsrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"},
                "asrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:audio"},
                "f": {"type": "flow", "parent": ")") +
                      c.source + "\", " + c.members + "}}}}"});
    ASSERT_TRUE(nmos_node_finish_config(node));
    ASSERT_EQ(node, gNode) << "the library reads the clock of gNode's host";
    Flow* flow = static_cast<Flow*>(node->getResourceWithName("f"));
    Source* source = static_cast<Source*>(node->getResourceWithName(c.source));
    ASSERT_NE(nullptr, flow);
    ASSERT_NE(nullptr, source);
    flow->channels = c.channels;
    const std::string sourceVersion = source->version();

    // The clock is served by a thread that first takes the flow's and the
    // source's registration mutexes, as IS-04 does to print them.
    vantrel_test::ClockSharingHost clock([&] {
        std::lock_guard<std::mutex> flowLock(flow->registrationMutex);
        std::lock_guard<std::mutex> sourceLock(source->registrationMutex);
    });
    System* own = node->system;
    node->system = &clock;
    flow->updateRegistration(false);
    clock.joinTaskThreads();
    node->system = own;

    EXPECT_LT(0, clock.reads);
    EXPECT_EQ(0, clock.blockedReads) << "the host's clock was read with a registration document held";
    EXPECT_NE(sourceVersion, source->version()) << "the source is re-versioned";
    nmos_node_destroy(node);
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowClock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
