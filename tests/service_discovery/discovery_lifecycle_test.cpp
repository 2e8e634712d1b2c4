// The discovery object's life: start, stop, wait and destroy; requests queued
// before the loop runs; requests that can use no path; configuration changes
// and destroy while queries are in flight; the embedded server's interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "dns_servers.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "support/log_capture.h"
#include "support/veth_pair.h"

using namespace vantrel;
using discovery_test::Clock;
using discovery_test::describe;
using discovery_test::hasTrace;
using discovery_test::Milliseconds;
using discovery_test::ResultInbox;
using discovery_test::waitUntil;
using vantrel_test::LogCapture;

namespace {

// A registry in "other.test", for the settings a test changes to; "silent"
// answers nothing.
std::string otherDomainZone(const std::string& mode) {
    return discovery_test::pythonZone(R"(
  {"name": "_nmos-register._tcp.other.test", "type": "PTR", "value": "r._nmos-register._tcp.other.test"},
  {"name": "r._nmos-register._tcp.other.test", "type": "SRV", "value": "0 0 8010 r.other.test"},
  {"name": "r._nmos-register._tcp.other.test", "type": "TXT", "value": ["api_ver=v1.3", "api_proto=http"]},
  {"name": "r.other.test", "type": "A", "value": "127.0.0.8"})",
                                      mode);
}

class DiscoveryLifecycle : public discovery_test::PythonDnsDiscoveryTest {
protected:
    // Polls the name server's log, which is read again on each try. The count covers everything
    // received since the server was started, not just what came after this call.
    bool waitForQueries(size_t count) {
        return waitUntil([&] { return server.queries().size() >= count; });
    }
};

TEST_F(DiscoveryLifecycle, ThreadRunsFromStartUntilStop) {
    LogCapture log;
    start(discovery_test::unicastConfig());
    service_discovery_stop(discovery);
    service_discovery_wait(discovery);
    service_discovery_wait(discovery);  // harmless once joined
    // Read only after the wait has joined the thread, so that its last trace is already in the
    // text.
    const std::string text = log.text();
    EXPECT_TRUE(hasTrace(text, "service_discovery.cpp", "service_discovery_thread", "start")) << text;
    EXPECT_TRUE(hasTrace(text, "service_discovery.cpp", "service_discovery_thread", "end")) << text;
    EXPECT_TRUE(log.contains("Using unicast 0 dns ip 127.0.0.1\n")) << text;
}

TEST_F(DiscoveryLifecycle, StopBeforeTheLoopRunsIsNotLost) {
    LogCapture log;
    service_discovery_stop(discovery);
    start(discovery_test::unicastConfig());
    // The loop quits as soon as it runs: the wait returns with no second stop.
    std::future<void> waited = std::async(std::launch::async, [this] { service_discovery_wait(discovery); });
    // The time limit turns a lost stop into a failed expectation instead of a hang. The second
    // stop is needed in that case even if the result were ignored, because a future from
    // std::async blocks in its destructor until the task is done.
    const bool returned = waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the stop made before the start was lost";
    if (!returned) service_discovery_stop(discovery);  // lets the wait, and the test, end
    waited.get();
    EXPECT_TRUE(hasTrace(log.text(), "service_discovery.cpp", "service_discovery_thread", "end")) << log.text();
}

TEST_F(DiscoveryLifecycle, DestroyWithoutStartDropsQueuedRequestsUnanswered) {
    ResultInbox inbox;
    EXPECT_EQ(0, request(inbox, "_nmos-register._tcp"));
    LogCapture log;
    service_discovery_destroy(discovery);
    // TearDown destroys whatever pointer the fixture still holds, so it is cleared here to keep
    // the same object from being destroyed twice.
    discovery = nullptr;
    EXPECT_EQ(0u, inbox.size());
    // Both counts are 0 although one request was queued: it becomes a client only when the loop
    // takes it up, and the loop never ran. The test that destroys with a query in flight expects 1
    // and 1.
    EXPECT_TRUE(log.contains("Deleting 0 clients\n")) << log.text();
    EXPECT_TRUE(log.contains("Deleting 0 userClients\n")) << log.text();
}

TEST_F(DiscoveryLifecycle, DestroyBeforeStartFreesMonitorsAndTheWorkQueuedForThem) {
    // Each call below hands work to a loop that never runs: arming the request
    // event and a retry time-out, and freeing the replaced monitor.
    discovery_test::DeliveryInbox inbox;
    cJSON* entry = cJSON_Parse(R"({"ip": "192.0.2.1", "port": 8235})");
    for (int i = 0; i < 2; ++i)
        service_discovery_monitor_service(discovery, "_nmos-register._tcp", DNS_REQUEST_IPV4, {"v1.3"}, {}, entry,
                                          inbox.sink(), 10, false);
    // The entry stays the caller's to free. It is released once, after both calls have used it and
    // while the discovery object still exists.
    cJSON_Delete(entry);
    service_discovery_monitor_service_set_valid(discovery, "_nmos-register._tcp", false);
    service_discovery_destroy(discovery);  // leak-checked by the sanitizer build
    discovery = nullptr;
    EXPECT_EQ(0u, inbox.size());
}

TEST_F(DiscoveryLifecycle, RequestsQueuedBeforeStartAreAnsweredAfterIt) {
    ServiceDiscoveryConfig config = discovery_test::unicastConfig();
    config.flags = SERVICE_DISCOVERY_USE_IPV4;  // neither path
    ResultInbox inbox;
    EXPECT_EQ(0, request(inbox, "_nmos-register._tcp"));
    // Ids are handed out when a request is queued, before the loop runs, and count up from 0
    // whatever the service type.
    EXPECT_EQ(1, request(inbox, "_nmos-node._tcp"));
    EXPECT_FALSE(inbox.waitFor(1, Milliseconds(100)));
    // Captured from before the start, because the queued requests are answered as soon as the loop
    // runs and their errors would otherwise be missed.
    LogCapture log(vantrel::logger::error);
    start(config);
    ASSERT_TRUE(inbox.waitFor(2, Milliseconds(5000)));
    std::vector<int> ids;
    for (const ServiceDiscoveryDnsResult& result : inbox.items()) {
        ids.push_back(result.requestId);
        EXPECT_TRUE(result.services.empty());
        EXPECT_FALSE(result.fromListener);
    }
    // The inbox keeps the order of arrival, so this also checks that requests are answered in the
    // order they were queued.
    EXPECT_EQ((std::vector<int>{0, 1}), ids);
    EXPECT_EQ(2u, log.occurrences("Unicast and multicast discovery not possible\n")) << log.text();
    // The numbering goes on after the start. This answer is not awaited: the sink shares ownership
    // of the inbox's state, so a result that comes after the inbox is gone still has somewhere to
    // go.
    EXPECT_EQ(2, request(inbox, "_nmos-node._tcp"));
}

TEST_F(DiscoveryLifecycle, UnicastWithoutDomainQueriesOnlyMulticast) {
    ServiceDiscoveryConfig config = discovery_test::unicastConfig();
    config.flags |= SERVICE_DISCOVERY_ENABLE_MULTICAST;
    // Both paths are enabled, but unicast has no domain to build a query name from. The one name
    // left to ask for is the multicast one, which ends in ".local" in the log line expected below.
    config.domainName.clear();
    start(config);
    LogCapture log;
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    EXPECT_TRUE(log.contains("No services found for _nmos-register._tcp.local\n")) << log.text();
    EXPECT_FALSE(log.contains("(Browser")) << log.text();
}

TEST_F(DiscoveryLifecycle, QueryWithoutUsableInterfaceEndsEmptyAtOnce) {
    struct Case {
        const char* interface;
        const char* error;
    };
    // The configuration enables unicast only, so these cases show that the interface name matters
    // to unicast queries too, not just to multicast.
    for (const Case& c : {Case{"", "mcast interface name not set\n"}, Case{"nosuch0", "if_nametoindex() failed\n"}}) {
        SCOPED_TRACE(c.interface);
        // SetUp has already made an object, and settings are given to an object at its start, so
        // each case replaces it with a fresh one that has not been started.
        service_discovery_destroy(discovery);
        discovery = service_discovery_create();
        ServiceDiscoveryConfig config = discovery_test::unicastConfig();
        config.mcastIfName = c.interface;
        start(config);
        // Opened after the start, so the exact comparison below sees only what the request itself
        // logs.
        LogCapture log(vantrel::logger::error);
        EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
        EXPECT_EQ(c.error, log.text());
    }
}

TEST_F(DiscoveryLifecycle, WithoutServerEveryBrowseFailsCleanly) {
    ServiceDiscoveryConfig config = discovery_test::unicastConfig();
    config.flags = SERVICE_DISCOVERY_ENABLE_UNICAST;  // neither IPv4 nor IPv6: avahi-core refuses
    start(config);
    LogCapture log(vantrel::logger::error);
    // The start helper has already asserted success, so the refusal shows up only here, when a
    // browse is attempted, and the request is still answered.
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    EXPECT_TRUE(log.contains("Failed to create service browser: ")) << log.text();
}

TEST_F(DiscoveryLifecycle, OnlyTheFirstFourNameServersAreUsed) {
    LogCapture log;
    // The fifth address would be number 4 in the log. Neither it nor the last entry, which is no
    // address at all, keeps discovery from starting.
    start(discovery_test::unicastConfig({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "bad"}));
    // Stopping and joining first makes the log complete, so a missing "Using unicast 4" means it
    // was never written rather than not written yet.
    service_discovery_stop(discovery);
    service_discovery_wait(discovery);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(log.contains("Using unicast " + std::to_string(i) + " dns ip 127.0.0." + std::to_string(i + 1)))
            << log.text();
    EXPECT_FALSE(log.contains("Using unicast 4")) << log.text();
}

TEST_F(DiscoveryLifecycle, EmbeddedServerUsesOnlyTheConfiguredInterface) {
    // A second interface with an address, which avahi-core would otherwise join too.
    ASSERT_TRUE(vantrel_test::addVethPair({"vsd0", "198.51.100.1/24", "02:00:00:00:05:01"},
                                          {"vsd1", "198.51.100.2/24", "02:00:00:00:05:02"}));
    for (const char* interface : {"lo", ""}) {
        SCOPED_TRACE(interface);
        service_discovery_destroy(discovery);
        discovery = service_discovery_create();
        LogCapture log(vantrel::logger::info);
        ServiceDiscoveryConfig config = discovery_test::unicastConfig();
        config.mcastIfName = interface;
        start(config);
        // Interfaces are enumerated after the start has returned. Without this wait the stop could
        // come first, and the absence of vsd0 from the log would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return log.contains("Network interface enumeration completed"); })) << log.text();
        service_discovery_stop(discovery);
        service_discovery_wait(discovery);
        EXPECT_FALSE(log.contains("vsd0")) << log.text();
        // The first character decides the expected count: a named interface gives 1 join, an empty
        // name gives 0.
        EXPECT_EQ(*interface ? 1u : 0u, log.occurrences("Joining mDNS multicast group on interface lo.IPv4"))
            << log.text();
    }
}

TEST_F(DiscoveryLifecycle, SameSettingsChangeNothingAndAnyDifferenceRebuilds) {
    const ServiceDiscoveryConfig config = discovery_test::unicastConfig({"127.0.0.1", "127.0.0.2"});
    std::atomic<int> listened{0};
    // The listener is called while the test thread polls the counter, hence the atomic.
    service_discovery_add_config_listener(discovery, [&listened] { ++listened; });
    start(config);
    LogCapture log;
    service_discovery_update_config(discovery, config);
    // An update is carried out later by the loop. Only once its end is logged do the missing
    // "changed" line and the zero count mean that nothing was rebuilt.
    ASSERT_TRUE(waitUntil([&] { return log.contains("updateConfigEvent end"); })) << log.text();
    EXPECT_FALSE(log.contains("updateConfigEvent configuration changed")) << log.text();
    EXPECT_EQ(0, listened.load());

    ServiceDiscoveryConfig reordered = config;
    // The same two servers in another order count as a different configuration, since the position
    // decides which one is unicast 0.
    std::swap(reordered.dnsIps[0], reordered.dnsIps[1]);
    service_discovery_update_config(discovery, reordered);
    // The log checks below rely on the listener being called after the rebuild: once the count is
    // 1, the new server lines must already be there.
    ASSERT_TRUE(waitUntil([&] { return listened.load() == 1; }));
    EXPECT_TRUE(log.contains("updateConfigEvent configuration changed")) << log.text();
    EXPECT_TRUE(log.contains("Using unicast 0 dns ip 127.0.0.2\n")) << log.text();
}

TEST_F(DiscoveryLifecycle, ConfigurationChangeAnswersRequestsInFlightEmpty) {
    ASSERT_TRUE(server.start(otherDomainZone("silent")));  // the query stays in flight
    start(discovery_test::unicastConfig());
    std::atomic<int> listened{0};
    service_discovery_add_config_listener(discovery, [&listened] { ++listened; });
    ResultInbox inbox;
    const int id = request(inbox, "_nmos-register._tcp");
    // The query must have reached the server before the settings change. Otherwise the request
    // might still be waiting in the queue, and the test would not cover one in flight.
    ASSERT_TRUE(waitForQueries(1));

    LogCapture log;
    // Taken before the update call, so the measured time includes handing the change over to the
    // loop.
    const Clock::time_point changed = Clock::now();
    ServiceDiscoveryConfig other = discovery_test::unicastConfig();
    other.domainName = "other.test";
    service_discovery_update_config(discovery, other);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(2000)));
    EXPECT_LT(Clock::now() - changed, Milliseconds(1500));  // before the query would have timed out
    EXPECT_EQ(id, inbox.items().front().requestId);
    EXPECT_TRUE(inbox.items().front().services.empty());
    // Answered first; then the server is rebuilt and the listeners are called.
    EXPECT_TRUE(waitUntil([&] { return listened.load() == 1; }));
    EXPECT_TRUE(log.contains("Using unicast 0 dns ip 127.0.0.1\n")) << log.text();

    // The new settings are in force.
    server.setZone(otherDomainZone("answer"));
    // The configured domain was "example.test" before, and the zone holds names in "other.test"
    // only, so an answer proves that the new domain is used. The port comes from the SRV record
    // and the address from the A record; the TXT strings give no priority, which reads as -1.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.8:8010 v1.3 -1"}), describe(resolve("_nmos-register._tcp").services));
}

TEST_F(DiscoveryLifecycle, DestroyWithQueriesInFlightCallsNoCallback) {
    ASSERT_TRUE(server.start(otherDomainZone("silent")));
    start(discovery_test::unicastConfig());
    ResultInbox inbox;
    request(inbox, "_nmos-register._tcp");
    // Makes sure that the loop has turned the request into a client with a running query, which
    // the two counts of 1 below depend on.
    ASSERT_TRUE(waitForQueries(1));
    LogCapture log(vantrel::logger::info);
    service_discovery_destroy(discovery);
    discovery = nullptr;
    // Waiting after the destroy also catches a late callback, not just one made while destroying.
    // The inbox is independent of the discovery object, so it can still be asked.
    EXPECT_FALSE(inbox.waitFor(1, Milliseconds(200)));
    EXPECT_TRUE(log.contains("Deleting 1 clients\n")) << log.text();
    EXPECT_TRUE(log.contains("Deleting 1 userClients\n")) << log.text();
}

}  // namespace
