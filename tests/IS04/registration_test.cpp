// Registration of the example node with one test registry named by the static
// "reg" entry, read from the registry's log: the first registration, the
// heartbeats, re-registration, partial registration, deletion, refusals and
// the stop.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "IS04/is04.h"
#include "IS04/is04_internal.h"
#include "device/device.h"
#include "flow/flow.h"
#include "registration_fixture.h"
#include "service_advertiser/service_advertiser/service_advertiser_internal.h"
#include "source/source.h"
#include "receiver/receiver.h"
#include "support/command.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "support/wait.h"

using namespace is04_test;
using vantrel::nmos::Node;
using vantrel::nmos::Resource;
using vantrel_test::LogCapture;

namespace {

constexpr milliseconds kRegisterLimit{15000};

class Registration : public RegistrationTest {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SCHEMAS();
        ASSERT_TRUE(registry.start("127.0.0.1", 8235));
    }

    // Starts the node with the registry and waits until every resource is registered.
    void startRegistered(const std::vector<std::string>& configs = {}) {
        ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry), configs));
        const std::vector<std::string> ids = treeIds();
        ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return registeredAll(log, ids); }, kRegisterLimit))
            << postedIds(registry.requests()).size() << " documents posted";
    }

    // Waits until the registry has logged at least `more` requests after the first `seen` that satisfy `which`.
    bool waitForMore(size_t seen, size_t more, const std::function<bool(const RegistryRequest&)>& which,
                     milliseconds timeout = kRegisterLimit) {
        return registry.waitFor(
            [&](const Requests& log) {
                return log.size() > seen && count(Requests(log.begin() + seen, log.end()), which) >= more;
            },
            timeout);
    }

    TestRegistry registry;
};

TEST_F(Registration, FirstRegistrationPostsTheNodeFirstAndParentsBeforeChildren) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    const Requests log = registry.requests();
    ASSERT_FALSE(log.empty());
    // The first heartbeat finds the node unknown; the registration follows.
    EXPECT_TRUE(log[0].isHeartbeat());
    EXPECT_EQ("404", log[0].status);
    EXPECT_EQ(TestRegistry::prefix() + "/health/nodes/" + node->id, log[0].path);
    EXPECT_EQ("", log[0].body);
    EXPECT_EQ(0u, log[0].headers.count("content-type")) << "the heartbeat has no body";

    // Node, device, then each source before its flow and the flow before its
    // sender; the receivers after the sources.
    const std::vector<std::string> ids = treeIds();
    ASSERT_EQ(13u, ids.size());
    EXPECT_EQ(ids, postedIds(log));
    for (const RegistryRequest& request : log) {
        if (!request.isResourcePost()) continue;
        EXPECT_EQ(TestRegistry::prefix() + "/resource", request.path);
        EXPECT_EQ("201", request.status) << request.type << " " << request.invalid;
        EXPECT_EQ("", request.invalid);
        EXPECT_EQ("application/json", request.headers.at("content-type"));
        EXPECT_EQ("application/json", request.headers.at("accept"));
        EXPECT_EQ("utf-8", request.headers.at("charsets"));
        EXPECT_EQ(printed(request.id), request.body) << "the whole document, as cJSON prints it";
    }
    EXPECT_EQ(0u, count(log, [](const RegistryRequest& r) { return r.isDelete(); }));
}

TEST_F(Registration, HeartbeatsFollowTheIntervalAndTellTheHost) {
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry)));
    ASSERT_TRUE(registry.waitFor([](const Requests& log) { return heartbeats(log).size() >= 4; }, kRegisterLimit));
    EXPECT_TRUE(vantrel::is04_is_registered(node));
    // The interval grows to 2 s from the heartbeat after the next.
    vantrel::is04_update_heartbeat_interval(node, 2);
    const size_t before = heartbeats(registry.requests()).size();
    ASSERT_TRUE(
        registry.waitFor([&](const Requests& log) { return heartbeats(log).size() >= before + 3; }, kRegisterLimit));
    const Requests beats = heartbeats(registry.requests());
    for (size_t i = 2; i < 4; ++i) {
        const double gap = beats[i].time - beats[i - 1].time;
        EXPECT_GE(gap, 0.95) << i;
        EXPECT_LE(gap, 1.6) << i;
        EXPECT_EQ("200", beats[i].status);
    }
    const double last = beats[before + 2].time - beats[before + 1].time;
    EXPECT_GE(last, 1.95);
    EXPECT_LE(last, 2.6);
    // The first (404) heartbeat told the host false, the accepted ones true.
    const std::vector<bool> told = hostStates();
    ASSERT_GE(told.size(), 4u);
    EXPECT_FALSE(told[0]);
    EXPECT_TRUE(std::all_of(told.begin() + 1, told.end(), [](bool registered) { return registered; }));
}

TEST_F(Registration, AdvertisementFollowsTheRegisteredState) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    EXPECT_TRUE(vantrel::is04_is_registered(node));
    EXPECT_TRUE(node->serviceAdvertiser->registered) << "the counters are left out";
    registry.stop();  // the next heartbeat fails, and there is no other registry
    const auto deadline = std::chrono::steady_clock::now() + kRegisterLimit;
    while (vantrel::is04_is_registered(node) || hostStates().back()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_FALSE(node->serviceAdvertiser->registered);
}

TEST_F(Registration, HeartbeatAnswered404GetsAFullRegistration) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    const size_t seen = registry.requests().size();
    registry.forget();  // as after an expiry
    const std::vector<std::string> ids = treeIds();
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return registeredAll(log, ids, seen); }, kRegisterLimit));
    const Requests log = registry.requests();
    const size_t notFound =
        findFrom(log, seen, [](const RegistryRequest& r) { return r.isHeartbeat() && r.status == "404"; });
    ASSERT_LT(notFound, log.size());
    EXPECT_EQ(ids, postedIds(log, notFound));
}

// The registry takes the node's POST slowly, and answers the heartbeats that
// come meanwhile 404: those answers are older than the registration under
// way, which registers every document once, with no DELETE.
TEST_F(Registration, HeartbeatAnswered404WhileTheNodeIsPostedAsksForNoSecondRegistration) {
    registry.setFaults(R"([{"method": "POST", "type": "node", "delay": 2.5, "times": 1}])");
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry)));
    auto notFound = [](const RegistryRequest& r) { return r.isHeartbeat() && r.status == "404"; };
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return count(log, notFound) >= 2; }, kRegisterLimit));
    const Requests whileOut = registry.requests();
    const std::vector<std::string> ids = treeIds();
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return registeredAll(log, ids); }, kRegisterLimit));
    // A second registration would begin as the first ends: two accepted heartbeats later it would show.
    auto accepted = [](const RegistryRequest& r) { return r.isHeartbeat() && r.status == "200"; };
    ASSERT_TRUE(waitForMore(registry.requests().size(), 2, accepted));
    const Requests log = registry.requests();
    const size_t nodePost = findFrom(log, 0, isNodePost);
    EXPECT_LE(2u, count(Requests(log.begin(), log.begin() + nodePost), notFound))
        << "the case this test is about: a 404 while the node's POST was out";
    EXPECT_EQ(ids, postedIds(log)) << "each document once";
    EXPECT_EQ(0u, count(log, [](const RegistryRequest& r) { return r.isDelete(); }));
    // The log read while the POST was out begins the log read now, though
    // the POST arrived before the second heartbeat.
    ASSERT_LE(whileOut.size(), log.size());
    for (size_t i = 0; i < whileOut.size(); ++i)
        EXPECT_TRUE(whileOut[i].time == log[i].time && whileOut[i].path == log[i].path) << i;
}

// A registry that still holds the node (200) or holds it under another API
// version (409) gets a DELETE of the node and the whole registration again.
TEST_F(Registration, NodeTheRegistryStillHoldsIsUnregisteredAndRegisteredAgain) {
    struct Case {
        const char* name;
        const char* faults;  // applied once the node is registered
        const char* firstAnswer;
    } cases[] = {
        {"200", R"([{"path": "/x-nmos/registration/v1.3/health/nodes/*", "status": 404, "times": 1}])", "200"},
        {"409",
         R"([{"path": "/x-nmos/registration/v1.3/health/nodes/*", "status": 404, "times": 1},
             {"method": "POST", "type": "node", "status": 409, "times": 1}])",
         "409"},
    };
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    const std::vector<std::string> ids = treeIds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seen = registry.requests().size();
        registry.setFaults(c.faults);
        ASSERT_TRUE(
            registry.waitFor([&](const Requests& log) { return registeredAll(log, ids, seen); }, kRegisterLimit));
        const Requests log = registry.requests();
        const size_t first = findFrom(log, seen, isNodePost);
        ASSERT_LT(first, log.size());
        EXPECT_EQ(c.firstAnswer, log[first].status);
        // The worker's next request; a heartbeat may come in between.
        const size_t next = findFrom(log, first + 1, [](const RegistryRequest& r) { return !r.isHeartbeat(); });
        ASSERT_LT(next, log.size());
        EXPECT_TRUE(log[next].isDelete());
        EXPECT_EQ(TestRegistry::prefix() + "/resource/nodes/" + node->id, log[next].path);
        std::vector<std::string> again = postedIds(log, next + 1);
        EXPECT_EQ(ids, again);
    }
}

// The registry still holds the restarted node (same UUIDs): its accepted
// heartbeat asks for no full registration; the documents the node changed
// since it started (all of them) are posted as a partial registration.
TEST_F(Registration, RestartedNodeUpdatesTheRegistrationThatStillStands) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    TearDown();  // the registry still holds the node; its UUIDs stay in the table file
    const size_t seen = registry.requests().size();
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry)));
    const std::vector<std::string> ids = treeIds();
    auto updatedAll = [&](const Requests& log) {
        std::set<std::string> missing(ids.begin(), ids.end());
        for (size_t i = seen; i < log.size(); ++i)
            if (log[i].isResourcePost() && log[i].status == "200") missing.erase(log[i].id);
        return missing.empty();
    };
    ASSERT_TRUE(registry.waitFor(updatedAll, kRegisterLimit));
    const Requests log = registry.requests();
    ASSERT_LT(seen, log.size());
    EXPECT_TRUE(log[seen].isHeartbeat());
    EXPECT_EQ("200", log[seen].status);
    EXPECT_EQ(0u,
              count(Requests(log.begin() + seen, log.end()), [](const RegistryRequest& r) { return r.isDelete(); }));
    std::vector<std::string> posted = postedIds(log, seen);
    std::vector<std::string> expected = ids;
    std::sort(posted.begin(), posted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, posted) << "each document once";
    // The registry now holds this node's documents.
    for (size_t i = seen; i < log.size(); ++i)
        if (log[i].isResourcePost()) {
            EXPECT_EQ(printed(log[i].id), log[i].body);
        }
}

TEST_F(Registration, ChangesOfOneResourceAreFoldedIntoOnePartialRegistration) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    Resource* device = node->devices().front();
    const size_t seen = registry.requests().size();
    onNodeThread([&] {
        for (const char* label : {"first", "second", "newest"}) {
            device->setLabel(label);
            device->registrationUpdated(false);
        }
    });
    ASSERT_TRUE(waitForMore(seen, 1, [](const RegistryRequest& r) { return r.isResourcePost(); }));
    // Two heartbeats more: nothing else was posted.
    ASSERT_TRUE(waitForMore(seen, 2, [](const RegistryRequest& r) { return r.isHeartbeat(); }));
    const Requests log = registry.requests();
    EXPECT_EQ(std::vector<std::string>{device->id}, postedIds(log, seen));
    const size_t post = findFrom(log, seen, [](const RegistryRequest& r) { return r.isResourcePost(); });
    EXPECT_EQ("200", log[post].status);
    EXPECT_EQ(printed(device->id), log[post].body);
    EXPECT_NE(std::string::npos, log[post].body.find("\"label\":\t\"newest\""));
}

TEST_F(Registration, PartialRegistrationOfTheNodeAloneEndsInAFullReRegistration) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    LogCapture log(vantrel::logger::error);
    const size_t seen = registry.requests().size();
    onNodeThread([&] { node->updateClockResource("AA-BB-CC-DD-EE-FF-00-11", true); });
    const std::vector<std::string> ids = treeIds();
    // The node's document alone (200), then the node again (200), its DELETE
    // and everything, the node first.
    ASSERT_TRUE(registry.waitFor([&](const Requests& r) { return registeredAll(r, ids, seen); }, kRegisterLimit));
    const Requests requests = registry.requests();
    std::vector<std::string> expected{node->id, node->id};
    expected.insert(expected.end(), ids.begin(), ids.end());
    EXPECT_EQ(expected, postedIds(requests, seen));
    EXPECT_EQ(1u, count(requests, [](const RegistryRequest& r) { return r.isDelete(); }));
    EXPECT_TRUE(log.contains("Registered resource is not right\n")) << log.text();
}

// The node thread is busy (a host call that takes its time) while the
// partial registration of the node's document alone ends and a heartbeat is
// accepted: the full re-registration it asks for is made once.
TEST_F(Registration, ReRegistrationAskedForWhileTheNodeThreadIsBusyIsMadeOnce) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    const size_t seen = registry.requests().size();
    // The node's partial POST takes a second; the node thread is busy from
    // just after that POST goes out until well after its answer.
    registry.setFaults(R"([{"method": "POST", "type": "node", "delay": 1.0, "times": 1}])");
    onNodeThread([&] {
        node->updateClockResource("AA-BB-CC-DD-EE-FF-00-11", true);
        const timeval soon{0, 50000};
        event_base_once(
            node->eventBase, -1, EV_TIMEOUT,
            [](evutil_socket_t, short, void*) { std::this_thread::sleep_for(milliseconds(2500)); }, nullptr, &soon);
    });
    const std::vector<std::string> ids = treeIds();
    ASSERT_TRUE(registry.waitFor([&](const Requests& r) { return registeredAll(r, ids, seen); }, kRegisterLimit));
    // A second re-registration would begin as the first ends: two accepted heartbeats later it would show.
    auto accepted = [](const RegistryRequest& r) { return r.isHeartbeat() && r.status == "200"; };
    ASSERT_TRUE(waitForMore(registry.requests().size(), 2, accepted));
    const Requests log = registry.requests();
    const size_t partial = findFrom(log, seen, isNodePost);
    const size_t full = findFrom(log, partial + 1, isNodePost);
    ASSERT_LT(full, log.size());
    EXPECT_LE(1u, count(Requests(log.begin() + partial, log.begin() + full), accepted))
        << "the case this test is about: a heartbeat accepted before the re-registration began";
    std::vector<std::string> expected{node->id, node->id};
    expected.insert(expected.end(), ids.begin(), ids.end());
    EXPECT_EQ(expected, postedIds(log, seen));
    EXPECT_EQ(1u, count(log, [](const RegistryRequest& r) { return r.isDelete(); }));
}

TEST_F(Registration, DeletedResourceIsUnregisteredAndNeverPostedAgain) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    Resource* flow = node->flows().back();
    const std::string flowId = flow->id;
    const size_t seen = registry.requests().size();
    // The host changes the flow, then deletes it before the partial
    // registration runs: the queued change must go with it.
    onNodeThread([&] {
        flow->setLabel("about to go");
        flow->registrationUpdated(false);
        flow->deleteRegistration();
        std::vector<Resource*>& siblings = flow->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), flow));
        node->removeResource(flow);
        delete flow;
    });
    ASSERT_TRUE(waitForMore(seen, 2, [](const RegistryRequest& r) { return r.isHeartbeat(); }));
    const Requests log = registry.requests();
    const size_t deleted = findFrom(log, seen, [](const RegistryRequest& r) { return r.isDelete(); });
    ASSERT_LT(deleted, log.size());
    EXPECT_EQ(TestRegistry::prefix() + "/resource/flows/" + flowId, log[deleted].path);
    EXPECT_EQ("204", log[deleted].status);
    EXPECT_TRUE(postedIds(log, seen).empty());
}

// The host deletes a receiver while the worker posts the first registration
// (each source POST takes 0.3 s), before the receiver's turn: its DELETE
// finds nothing, the worker then posts the document it printed, and at the
// end of its batch unregisters it again.
TEST_F(Registration, ResourceDeletedDuringASlowRegistrationIsNotLeftAtTheRegistry) {
    registry.setFaults(R"([{"method": "POST", "type": "source", "delay": 0.3}])");
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry)));
    ASSERT_TRUE(registry.waitFor([](const Requests& log) { return count(log, isNodePost) >= 1; }, kRegisterLimit));
    Resource* receiver = node->receivers().back();
    const std::string path = TestRegistry::prefix() + "/resource/receivers/" + receiver->id;
    const std::string receiverId = receiver->id;
    onNodeThread([&] {
        receiver->deleteRegistration();
        std::vector<Resource*>& siblings = receiver->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), receiver));
        node->removeResource(receiver);
        delete receiver;
    });
    auto unregistered = [&](const RegistryRequest& r) { return r.isDelete() && r.path == path && r.status == "204"; };
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return count(log, unregistered) >= 1; }, kRegisterLimit));
    const Requests log = registry.requests();
    const size_t firstDelete =
        findFrom(log, 0, [&](const RegistryRequest& r) { return r.isDelete() && r.path == path; });
    const size_t post = findFrom(log, 0, [&](const RegistryRequest& r) { return r.id == receiverId; });
    ASSERT_LT(post, log.size());
    EXPECT_LT(firstDelete, post) << "the case this test is about: the DELETE came first";
    std::map<std::string, std::string> held = registry.held();
    std::set<std::string> heldIds;
    for (const auto& entry : held) heldIds.insert(entry.first);
    const std::vector<std::string> ids = treeIds();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), heldIds);
}

// With unicast DNS-SD (a name server that never answers) and multicast DNS-SD
// (a quiet link) both on, the configured static registry is the first
// candidate from the start: no browse is waited for.
TEST_F(Registration, StaticRegistryIsUsedAtOnceWithDnsSdOn) {
    ASSERT_EQ(0, vantrel_test::runCommand("ip route add 224.0.0.0/4 dev lo").status);
    discovery_test::PythonDnsServer names;
    ASSERT_TRUE(names.start(discovery_test::pythonZone("", "silent")));
    const std::string dnsSd = R"({"enable_unicast": true, "enable_multicast": true, "dns_ip": "127.0.0.1",
        "domain_name": "example.test", "mcast_if_name": "lo",
        "reg": {"ip": "127.0.0.1", "port": 8235, "version": "v1.3"}})";
    double started = 0;
    ASSERT_NO_FATAL_FAILURE(startNode(dnsSd, {}, 1, [&](Node*) {
        started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }));
    auto created = [](const RegistryRequest& r) { return isNodePost(r) && r.status == "201"; };
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return count(log, created) >= 1; }, kRegisterLimit));
    const Requests log = registry.requests();
    const double took = log[findFrom(log, 0, created)].time - started;
    RecordProperty("start_to_first_201_ms", std::to_string(static_cast<int>(took * 1000)));
    EXPECT_LT(took, 1.0);
}

TEST_F(Registration, DeletionUsesTheLastRegistryWhenThereIsNoneNow) {
    ASSERT_NO_FATAL_FAILURE(startRegistered());
    Resource* first = node->flows().front();
    Resource* second = node->flows().back();
    first->deleteRegistration();  // remembers the registry
    {
        LogCapture log(vantrel::logger::info);
        vantrel::is04_reset_rds_servers(node);
        const auto deadline = std::chrono::steady_clock::now() + kRegisterLimit;
        while (!log.contains("Rds address empty on_heartbeat. Waiting for RDS rediscovery.\n")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    EXPECT_TRUE(node->is04->mRdsThread.currentRds().empty());
    const size_t seen = registry.requests().size();
    second->deleteRegistration();
    const Requests log = registry.requests();
    ASSERT_EQ(seen + 1, log.size());
    EXPECT_EQ(TestRegistry::prefix() + "/resource/flows/" + second->id, log[seen].path);
}

TEST_F(Registration, StopLetsTheRunningRegistrationFinishAndSendsNothingAfterwards) {
    // Every source POST takes 0.3 s, so the stop comes while the worker posts.
    registry.setFaults(R"([{"method": "POST", "type": "source", "delay": 0.3}])");
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry)));
    ASSERT_TRUE(registry.waitFor([](const Requests& log) { return count(log, isNodePost) >= 1; }, kRegisterLimit));
    stopNode();
    const Requests atStop = registry.requests();
    // The worker finished its whole registration before the wait returned.
    EXPECT_EQ(treeIds(), postedIds(atStop));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // more than two heartbeat intervals
    EXPECT_EQ(atStop.size(), registry.requests().size());
}

TEST_F(Registration, RefusedDocumentIsNotPostedAgainUntilItChanges) {
    LogCapture log(vantrel::logger::error);
    // The device's tags break the schema: a tag's value must be an array.
    const char* const badTags = R"({"node": {"resources": {"device0": {"tags": {"location": "studio"}}}}})";
    ASSERT_NO_FATAL_FAILURE(startNode(staticRegistry(registry), {badTags}));
    Resource* device = node->devices().front();
    std::vector<std::string> others = treeIds();
    others.erase(std::find(others.begin(), others.end(), device->id));
    ASSERT_TRUE(registry.waitFor([&](const Requests& r) { return registeredAll(r, others); }, kRegisterLimit));
    // Three heartbeats later still one refused POST, and no re-registration.
    const size_t seen = registry.requests().size();
    ASSERT_TRUE(waitForMore(seen, 3, [](const RegistryRequest& r) { return r.isHeartbeat(); }));
    auto deviceRequests = [&](const Requests& r) {
        return count(r, [&](const RegistryRequest& request) { return request.id == device->id; });
    };
    Requests requests = registry.requests();
    EXPECT_EQ(1u, deviceRequests(requests));
    EXPECT_EQ("400",
              requests[findFrom(requests, 0, [&](const RegistryRequest& r) { return r.id == device->id; })].status);
    EXPECT_EQ(1u, count(requests, isNodePost));
    EXPECT_EQ(0u, count(requests, [](const RegistryRequest& r) { return r.isDelete(); }));
    EXPECT_EQ(1u, log.occurrences("(400)")) << log.text();

    // A full registration (after an expiry) leaves the unchanged document out.
    registry.forget();
    ASSERT_TRUE(registry.waitFor([&](const Requests& r) { return registeredAll(r, others, seen); }, kRegisterLimit));
    EXPECT_EQ(1u, deviceRequests(registry.requests()));

    // Once it is valid, it is posted.
    onNodeThread([&] {
        device->updateTags("location", {"studio"});
        device->registrationUpdated(false);
    });
    ASSERT_TRUE(registry.waitFor([&](const Requests& r) { return registeredAll(r, {device->id}); }, kRegisterLimit));
    EXPECT_EQ(1u, log.occurrences("(400)"));
}

TEST(RegistrationWithoutRegistry, DeletionLogsThatThereIsNoRegistry) {
    vantrel_test::TestApplication application;
    Node* node = vantrel_test::createNode(application, {vantrel_test::nodeConfig()});
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    LogCapture log(vantrel::logger::error);
    node->deleteRegistration();
    EXPECT_EQ("is04_resource_registration_deleted: registry address empty\n", log.text());
    vantrel::nmos::nmos_node_destroy(node);
}

TEST(RegistrationWithoutRegistry, DestroyWithoutIS04StateReturnsAtOnce) {
    vantrel_test::TestApplication application;
    Node* node = vantrel_test::createNode(application, {vantrel_test::nodeConfig()});
    vantrel::is04_destroy(node);  // set-up not finished: no IS-04 state
    EXPECT_EQ(nullptr, node->is04);
    vantrel::nmos::nmos_node_destroy(node);
}

// The registration events driven by hand on a node whose loop does not run:
// the test thread stands in for the node thread.
class RegistrationWorker : public ::testing::Test {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SCHEMAS();
        ASSERT_TRUE(registry.start("127.0.0.1", 8235));
        node = vantrel_test::createNode(application,
                                        {vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json")});
        ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
        RdsThread& rds = node->is04->mRdsThread;
        std::lock_guard<std::mutex> lock(rds.mMutex);
        rds.mCurrentRds = RdsThread::RdsInfo{registry.hostPort(), "v1.3", "http"};
    }
    void TearDown() override {
        if (node) vantrel::nmos::nmos_node_destroy(node);
    }
    size_t nodePosts() { return count(registry.requests(), isNodePost); }

    TestRegistry registry;
    vantrel_test::TestApplication application;
    Node* node = nullptr;
};

TEST_F(RegistrationWorker, OnlyTheNodeThreadEndsARegistration) {
    vantrel::NmosIS04* is04 = node->is04;
    vantrel::register_node(node);
    const std::vector<std::string> ids = resourceTreeIds(node);
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return registeredAll(log, ids); }, kRegisterLimit));
    // The worker has ended once its completion waits on the node's loop; until
    // the node thread has handled that, a new request waits instead of
    // starting a second worker.
    ASSERT_TRUE(vantrel_test::waitUntil(
        [&] { return event_base_get_num_events(node->eventBase, EVENT_BASE_COUNT_ACTIVE) > 0; }, kRegisterLimit));
    EXPECT_TRUE(is04->mRegistrationInProgress);
    const std::thread::id worker = is04->mRegistrationThread.get_id();
    vantrel::register_node(node);
    EXPECT_TRUE(is04->mFullRegistrationPending);
    EXPECT_EQ(worker, is04->mRegistrationThread.get_id()) << "a second worker started";
    EXPECT_EQ(1u, nodePosts());
    // The completion runs the pending registration.
    event_base_loop(node->eventBase, EVLOOP_NONBLOCK);
    EXPECT_FALSE(is04->mFullRegistrationPending);
    ASSERT_TRUE(registry.waitFor([&](const Requests&) { return nodePosts() >= 2; }, kRegisterLimit));
}

TEST_F(RegistrationWorker, NoWorkerStartsOnceStopped) {
    vantrel::is04_stop(node);
    vantrel::register_node(node);
    // No worker, and nothing on the node's loop that would start one.
    EXPECT_FALSE(node->is04->mRegistrationThread.joinable());
    EXPECT_FALSE(node->is04->mRegistrationInProgress);
    EXPECT_EQ(0, event_base_get_num_events(node->eventBase, EVENT_BASE_COUNT_ACTIVE));
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(RegistrationWorker, DestroyStopsAndJoinsThreadsNobodyStopped) {
    ASSERT_TRUE(vantrel::is04_start(node));  // registry and peer threads, no stop, no wait
    vantrel::register_node(node);
    vantrel::nmos::nmos_node_destroy(node);
    node = nullptr;
}

}  // namespace
