// The set-up of many resources costs in proportion to their number, and the
// node's lookup of one by id costs the same however many there are. The test
// times a node against one with 32 times its resources, the best of a few
// runs each (a busy machine slows both alike). It allows six times what linear
// set-up gives and twelve times what constant lookups give, since a loaded
// machine can still slow one size's runs more than the other's; a walk per
// resource (1024 times) or per lookup (32 times) stays well above.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/node.h"
#include "source/source.h"
#include "support/test_node.h"

using namespace vantrel::nmos;
using vantrel_test::TestApplication;

namespace {

const size_t kSmall = 500;
const size_t kGrowth = 32;
const size_t kLarge = kGrowth * kSmall;
const size_t kLookups = 100000;

// A device with `count` sources under it. The sources are listed first, so
// the device is made from the configuration as the first one's parent.
std::string configWithSources(size_t count) {
    std::string list = "[";
    std::string resources = R"("dev": {"type": "device"})";
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "src" + std::to_string(i);
        list += "\"" + name + "\", ";
        resources += ", \"" + name + R"(": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"})";
    }
    list += "\"dev\"]";
    return R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": )" + list +
           "}, \"resources\": {" + resources + "}}}";
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timings {
    double setup = 1e9;    // nmos_node_finish_config
    double lookups = 1e9;  // kLookups lookups of sources by id
};

// One run for a node of `count` sources: each timing becomes the lesser of
// itself and this run's.
void timeNodeOf(size_t count, const std::string& config, Timings& best) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {config});
    Clock::time_point start = Clock::now();
    const bool finished = nmos_node_finish_config(node);
    best.setup = std::min(best.setup, secondsSince(start));
    EXPECT_TRUE(finished);
    EXPECT_EQ(count, node->sources().size());

    std::vector<std::string> ids;
    for (const Source* source : node->sources()) ids.push_back(source->id);
    size_t found = 0;
    start = Clock::now();
    for (size_t i = 0; i < kLookups; ++i) found += node->getSourceWithId(ids[i % count]) != nullptr;
    best.lookups = std::min(best.lookups, secondsSince(start));
    EXPECT_EQ(kLookups, found);
    nmos_node_destroy(node);
}

}  // namespace

TEST(NodeScaling, SetupAndLookupsByIdGrowInProportionToTheResources) {
    const std::string smallConfig = configWithSources(kSmall);
    const std::string largeConfig = configWithSources(kLarge);
    Timings small;
    Timings large;
    for (int run = 0; run < 3; ++run) {  // in turn, so that a change of the machine's pace falls on both
        timeNodeOf(kSmall, smallConfig, small);
        timeNodeOf(kLarge, largeConfig, large);
    }
    EXPECT_LT(large.setup, 6 * kGrowth * small.setup)
        << "set-up: " << kSmall << " sources " << small.setup << " s, " << kLarge << " sources " << large.setup << " s";
    EXPECT_LT(large.lookups, 12 * small.lookups)
        << "lookups: " << kSmall << " sources " << small.lookups << " s, " << kLarge << " sources " << large.lookups
        << " s";
}
