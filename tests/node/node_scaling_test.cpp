// The set-up of many resources costs in proportion to their number, and the
// node's lookup of one by id costs the same however many there are. The test
// times, in this thread's CPU time (a busy machine's preemption does not
// count), a node against one with 32 times its resources, the best of a few
// runs each, and allows twice what linear set-up and constant lookups give,
// well under what a walk per resource or per lookup gives.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/node.h"
#include "source/source.h"
#include "support/test_node.h"
#include "support/thread_cpu_time.h"

using namespace vantrel::nmos;
using vantrel_test::TestApplication;
using vantrel_test::threadCpuSeconds;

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

struct Timings {
    double setup = 1e9;    // nmos_node_finish_config
    double lookups = 1e9;  // kLookups lookups of sources by id
};

// One run for a node of `count` sources: each timing becomes the lesser of
// itself and this run's.
void timeNodeOf(size_t count, const std::string& config, Timings& best) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {config});
    double start = threadCpuSeconds();
    const bool finished = nmos_node_finish_config(node);
    best.setup = std::min(best.setup, threadCpuSeconds() - start);
    EXPECT_TRUE(finished);
    EXPECT_EQ(count, node->sources().size());

    std::vector<std::string> ids;
    for (const Source* source : node->sources()) ids.push_back(source->id);
    size_t found = 0;
    start = threadCpuSeconds();
    for (size_t i = 0; i < kLookups; ++i) found += node->getSourceWithId(ids[i % count]) != nullptr;
    best.lookups = std::min(best.lookups, threadCpuSeconds() - start);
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
    EXPECT_LT(large.setup, 2 * kGrowth * small.setup)
        << "set-up: " << kSmall << " sources " << small.setup << " s, " << kLarge << " sources " << large.setup << " s";
    EXPECT_LT(large.lookups, 8 * small.lookups) << "lookups: " << kSmall << " sources " << small.lookups << " s, "
                                                << kLarge << " sources " << large.lookups << " s";
}
