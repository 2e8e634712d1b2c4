// The registration threads while resources keep changing (on a host thread and
// on the node thread) and the two registries of a cluster (each holds what the
// other takes, so a fail-over needs only a heartbeat) fail at random for a
// bounded time: no crash or race (the suite runs under ASan and TSan), and
// once the registries behave again the registry in use holds every resource's
// newest document.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "IS04/is04.h"
#include "IS04/is04_internal.h"
#include "device/device.h"
#include "flow/flow.h"
#include "registration_fixture.h"
#include "source/source.h"

using namespace is04_test;
using vantrel::nmos::Resource;

namespace {

// Every kind of failure, on every path, now and then.
const char* const kRandomFaults = R"([
    {"probability": 0.1, "drop": true},
    {"probability": 0.1, "status": 500},
    {"path": "/x-nmos/registration/v1.3/health/nodes/*", "probability": 0.15, "status": 404},
    {"method": "POST", "type": "node", "probability": 0.1, "status": 200},
    {"probability": 0.05, "delay": 0.2}
])";

class RegistrationStress : public RegistrationTest {
protected:
    discovery_test::Dnsmasq dnsmasq;
    TestRegistry a, b;
};

TEST_F(RegistrationStress, ChangesAndRandomRegistryFailuresEndRegisteredAndUpToDate) {
    ASSERT_TRUE(dnsmasq.start(registryZone({{"reg-a", "127.0.0.2", 8235, 10}, {"reg-b", "127.0.0.3", 8236, 20}})));
    a.mirrorTo("127.0.0.3:8236");
    b.mirrorTo("127.0.0.2:8235");
    ASSERT_TRUE(a.start("127.0.0.2", 8235));
    ASSERT_TRUE(b.start("127.0.0.3", 8236));
    a.setFaults(kRandomFaults);
    b.setFaults(kRandomFaults);
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));

    std::atomic<bool> changing{true};
    std::thread host([&] {
        for (int round = 0; changing; ++round) {
            Resource* flow = node->flows()[round % node->flows().size()];
            flow->setLabel("flow change " + std::to_string(round));
            flow->registrationUpdated(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const auto faultsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int round = 0; std::chrono::steady_clock::now() < faultsEnd; ++round) {
        onNodeThread([&] {
            Resource* source = node->sources()[round % node->sources().size()];
            source->setLabel("source change " + std::to_string(round));
            source->registrationUpdated(false);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    changing = false;
    host.join();
    a.setFaults("[]");
    b.setFaults("[]");

    // The registry in use ends up with every resource's newest version.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<Resource*> all{node};
    for (size_t i = 0; i < all.size(); ++i) all.insert(all.end(), all[i]->children.begin(), all[i]->children.end());
    std::map<std::string, std::string> wanted;
    std::map<std::string, std::string> held;
    for (;;) {
        for (Resource* resource : all) wanted[resource->id] = resource->version();
        const std::string current = node->is04->mRdsThread.currentRds().url;
        held = current == a.hostPort() ? a.held() : current == b.hostPort() ? b.held() : decltype(held)();
        if (vantrel::is04_is_registered(node) && held == wanted) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "registry " << current;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const size_t requests = a.requests().size() + b.requests().size();
    RecordProperty("requests", std::to_string(requests));
    EXPECT_GT(requests, 20u);
}

}  // namespace
