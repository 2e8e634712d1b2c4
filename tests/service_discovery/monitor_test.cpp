// Monitored service types against a real name server: deliveries, the static
// registry entry, accepted versions, change marks, back-off and retries,
// verdicts, replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "dns_servers.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "support/log_capture.h"

using namespace vantrel;
using discovery_test::Clock;
using discovery_test::DeliveryInbox;
using discovery_test::describe;
using discovery_test::Milliseconds;
using discovery_test::pythonZone;
using vantrel_test::LogCapture;

namespace {

// Default for monitor() below. The zones mostly offer v1.2 and v1.3, so their registries pass; one
// that offers nothing but v1.0 shares no version with this set and is never delivered.
const std::set<std::string> kIs04Versions = {"v1.2", "v1.3"};

// Instance `name` of `type` in example.test on host `host` (address `ip`).
std::string instance(const std::string& type, const std::string& name, const std::string& host, const std::string& ip,
                     int port, const std::string& txt) {
    return discovery_test::instanceRecords(type, name, host, port, txt) + ", " +
           discovery_test::hostRecord(host, R"("type": "A", "value": ")" + ip + "\"");
}

const char* const kRegisterType = "_nmos-register._tcp";
const char* const kNodeType = "_nmos-node._tcp";
// TXT strings as a JSON array. Two versions at one priority make two candidates, which normally
// collapse into one "v1.3 10" entry in a delivery.
const char* const kTxt = R"(["api_ver=v1.2,v1.3", "api_proto=http", "pri=10"])";

// The tests watch a monitor from two sides: the inbox shows what was delivered, and the name
// server's query record shows when a lookup was made, even if nothing came of it.
class Monitor : public discovery_test::PythonDnsDiscoveryTest {
protected:
    // The request flags lack DNS_REQUEST_SECURE, so the zones here announce http. The interval
    // limits the growth of the back-off in seconds: with 4 the delays run 2, 4, 4, and with 0 they
    // stay at one second.
    void monitor(const std::string& type, DeliveryInbox& inbox, int maxRetryInterval, bool periodic = false,
                 const cJSON* staticEntry = nullptr, const std::set<std::string>& versions = kIs04Versions) {
        service_discovery_monitor_service(discovery, type, DNS_REQUEST_IPV4, versions, {}, staticEntry, inbox.sink(),
                                          maxRetryInterval, periodic);
    }
    // Receipt times (seconds since the epoch) of the first PTR query of each
    // lookup of `type`: the name server sees every retransmission of a lookup
    // under the same id.
    std::vector<double> lookups(const std::string& type) const {
        std::vector<double> times;
        std::set<int> ids;
        // insert().second is true just for the first sight of an id. Queries with id 7 at 0.0 s,
        // id 7 at 1.0 s and id 9 at 4.5 s give the times 0.0 and 4.5.
        for (const auto& query : server.queries())
            if (query.type == "PTR" && query.name == type + ".example.test." && ids.insert(query.id).second)
                times.push_back(query.time);
        return times;
    }
    // The count is a minimum, since further lookups may arrive while polling. After success a
    // caller may index the times up to count - 1, but must not take the last one for number count.
    bool waitForLookups(const std::string& type, size_t count, Milliseconds timeout) {
        return discovery_test::waitUntil([&] { return lookups(type).size() >= count; }, timeout);
    }
    // Reads the monitor's internal state, which the discovery thread shares, so the mutex is held
    // for the read. The type must be monitored: at() throws for an unknown key.
    int retryInterval(const std::string& type) {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        return discovery->monitoredServices.at(type)->retryInterval;
    }
};

TEST_F(Monitor, StaticEntryIsDeliveredWhateverIsFound) {
    // A fatal assertion inside startWith() returns from that helper alone. The wrapper ends the
    // test as well, which would otherwise go on without a running server.
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "found", "found.example.test", "127.0.0.2", 8080, kTxt))));
    // Address, port and name all differ from the registry in the zone, so a delivery shows clearly
    // which of the two it came from.
    cJSON* entry = cJSON_Parse(R"({"ip": "192.0.2.10", "host": "reg.static.test", "port": 8235, "version": "v1.3"})");
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 10, false, entry);
    cJSON_Delete(entry);  // the monitor keeps a copy
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    // Asks for a second lookup at once, to show that the static entry holds for later deliveries
    // as well as for the first.
    service_discovery_monitor_service_force_update(discovery, kRegisterType);
    ASSERT_TRUE(inbox.waitFor(2, Milliseconds(5000)));
    for (const std::vector<ServiceInfo>& delivery : inbox.items()) {
        ASSERT_EQ(1u, delivery.size());
        const ServiceInfo& service = delivery[0];
        // describe() gives address, port, version and priority. The entry names no priority, so
        // the record keeps its default of -1.
        EXPECT_EQ("192.0.2.10:8235 v1.3 -1", describe(delivery)[0]);
        EXPECT_EQ("reg.static.test", service.name);
        EXPECT_FALSE(service.changed);
        EXPECT_FALSE(service.secure);
        EXPECT_EQ(-1, service.ver_rcv);
    }
}

TEST_F(Monitor, StaticEntryWithoutPositivePortCountsAsAbsent) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "found", "found.example.test", "127.0.0.2", 8080, kTxt))));
    cJSON* entry = cJSON_Parse(R"({"ip": "192.0.2.10", "port": 0})");
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 10, false, entry);
    cJSON_Delete(entry);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.2:8080 v1.3 10"}), describe(inbox.items()[0]));
    // Unlike a static entry, a registry found for the first time carries the change mark.
    EXPECT_TRUE(inbox.items()[0][0].changed);
}

TEST_F(Monitor, UnacceptedVersionsAreNotDeliveredAndTheQueryFollowsAfterTheBackOff) {
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(instance(kRegisterType, "old", "old.example.test", "127.0.0.2", 8080,
                                                          R"(["api_ver=v1.0", "api_proto=http"])"))));
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 0);  // the interval never grows: every second
    // Three lookups are the fewest that give two gaps, and it takes the second gap to tell a
    // constant back-off from a growing one.
    ASSERT_TRUE(waitForLookups(kRegisterType, 3, Milliseconds(5000)));
    const std::vector<double> times = lookups(kRegisterType);
    // A lookup, then one second of back-off; a back-off that grew would make
    // the second gap two seconds.
    for (size_t i = 1; i < 3; ++i) {
        // The lower bound leaves 0.05 s for timing noise. The upper one stays below 2 s, so a gap
        // of 1.1 s passes and a doubled back-off fails.
        EXPECT_GE(times[i] - times[i - 1], 0.95) << i;
        EXPECT_LE(times[i] - times[i - 1], 1.9) << i;
    }
    // Checked after three lookups, so the empty inbox means that results without an accepted
    // version were dropped, not that no result had come yet.
    EXPECT_EQ(0u, inbox.size());
}

TEST_F(Monitor, OfTwoCandidatesWithOneAddressAndPortTheLaterWins) {
    // Two instances on two host names with one address: their copies of each
    // version stay apart after ordering, and the monitor keeps one per address
    // and port, the last of the result (a v1.2 copy).
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.7", 8235, kTxt) + ", " +
                             instance(kRegisterType, "b", "b.example.test", "127.0.0.7", 8235, kTxt))));
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 10);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.7:8235 v1.2 10"}), describe(inbox.items()[0]));
}

TEST_F(Monitor, DeliveryIsOrderedByPriorityThenVersion) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt) + ", " +
                             instance(kRegisterType, "b", "b.example.test", "127.0.0.3", 8236,
                                      R"(["api_ver=v1.3", "api_proto=http", "pri=5"])"))));
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 10);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    // Priority 5 goes before 10 whatever the order in the zone. The v1.2 copy of the first
    // instance has collapsed into its v1.3 copy, so two entries remain of three candidates.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.3:8236 v1.3 5", "127.0.0.2:8235 v1.3 10"}),
              describe(inbox.items()[0]));
}

TEST_F(Monitor, NodeServicesSeenAgainUnchangedAreMarkedUnchanged) {
    // One version and no priority: the instance yields a single candidate, and each delivery holds
    // one record to compare with the one before.
    const char* const nodeTxt = R"(["api_ver=v1.3", "api_proto=http"])";
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kNodeType, "n", "n.example.test", "127.0.0.2", 80, nodeTxt))));
    // Must start before the monitor does, because the count of discovery messages below includes
    // the first delivery.
    LogCapture log(vantrel::logger::info);
    DeliveryInbox inbox;
    monitor(kNodeType, inbox, 10);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    service_discovery_monitor_service_force_update(discovery, kNodeType);
    ASSERT_TRUE(inbox.waitFor(2, Milliseconds(5000)));
    // Only the host name changes, while address and port stay the same. The service must still
    // count as changed.
    server.setZone(pythonZone(instance(kNodeType, "n", "renamed.example.test", "127.0.0.2", 80, nodeTxt)));
    service_discovery_monitor_service_force_update(discovery, kNodeType);
    ASSERT_TRUE(inbox.waitFor(3, Milliseconds(5000)));

    const std::vector<std::vector<ServiceInfo>> deliveries = inbox.items();
    std::vector<bool> marks;
    for (const std::vector<ServiceInfo>& delivery : deliveries) {
        ASSERT_EQ(1u, delivery.size());
        marks.push_back(delivery[0].changed);
    }
    // New service, same service again, same address under a new name.
    EXPECT_EQ((std::vector<bool>{true, false, true}), marks);
    EXPECT_EQ("renamed.example.test", deliveries[2][0].name);
    // Logged once, for the second delivery alone, whereas the discovery message below comes with
    // all three.
    EXPECT_EQ(1u, log.occurrences("This service does not need to be updated...\n")) << log.text();
    EXPECT_EQ(3u, log.occurrences("_nmos-node._tcp service discovered\n")) << log.text();
}

TEST_F(Monitor, PeriodicMonitorQueriesAgainAfterEveryDelivery) {
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(instance(kNodeType, "n", "n.example.test", "127.0.0.2", 80, kTxt))));
    DeliveryInbox inbox;
    monitor(kNodeType, inbox, -1, true);
    // No update is forced here, so the second and third delivery can come only from the monitor's
    // own repetition.
    EXPECT_TRUE(inbox.waitFor(3, Milliseconds(4000)));
}

TEST_F(Monitor, DeadNameServerIsRetriedWithGrowingDelaysUpToTheMaximum) {
    // In this mode the server records queries but leaves them unanswered, so a lookup ends by
    // timing out and its start can still be read from the record.
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone("", "silent")));
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 4);
    // The fourth lookup is due after three timeouts and three delays, 3 * 2.5 + 2 + 4 + 4 = 17.5
    // s, which leaves 7.5 s of slack.
    ASSERT_TRUE(waitForLookups(kRegisterType, 4, Milliseconds(25000)));
    const std::vector<double> times = lookups(kRegisterType);
    // Each lookup times out after about 2.5 s; the retry follows 2, 4, then 4 s later.
    const double timeout = 2.5;
    // The difference between two starts includes the timeout of the earlier lookup: starts 4.5 s
    // apart mean a delay of 2 s.
    EXPECT_NEAR(2.0, times[1] - times[0] - timeout, 0.5);
    EXPECT_NEAR(4.0, times[2] - times[1] - timeout, 0.5);
    // Without the maximum of 4 this delay would have doubled to 8 s.
    EXPECT_NEAR(4.0, times[3] - times[2] - timeout, 0.5);
    EXPECT_EQ(0u, inbox.size());
}

TEST_F(Monitor, VerdictsGrowTheIntervalAndReArmTheOneRetry) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt))));
    DeliveryInbox inbox;
    monitor(kRegisterType, inbox, 10);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    LogCapture log;
    std::vector<int> intervals;
    for (int i = 0; i < 3; ++i) {
        service_discovery_monitor_service_set_valid(discovery, kRegisterType, false);
        // Read straight after the verdict, without waiting: the interval has to be updated by the
        // time the call returns. Starting from 1, three doublings give 2, 4 and 8, all below the
        // maximum of 10.
        intervals.push_back(retryInterval(kRegisterType));
    }
    EXPECT_EQ((std::vector<int>{2, 4, 8}), intervals);
    // One good verdict undoes all the growth at once; the interval does not step back through 4
    // and 2.
    service_discovery_monitor_service_set_valid(discovery, kRegisterType, true);
    EXPECT_EQ(1, retryInterval(kRegisterType));
    EXPECT_TRUE(log.contains("Resetting retry interrval for _nmos-register._tcp\n")) << log.text();
}

TEST_F(Monitor, EachVerdictMovesTheRetryFurtherAhead) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt))));
    DeliveryInbox inbox;
    // With a maximum of 3 the second verdict raises the interval from 2 to 3 instead of 4.
    monitor(kRegisterType, inbox, 3);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(5000)));
    const double before = lookups(kRegisterType).back();
    service_discovery_monitor_service_set_valid(discovery, kRegisterType, false);  // 2 s ahead
    service_discovery_monitor_service_set_valid(discovery, kRegisterType, false);  // replaced: 3 s ahead
    // Taken after both verdicts, so the measured gap comes out slightly below the 3 s that were
    // scheduled. The lower bound of 2.8 allows for that.
    const auto verdicts = std::chrono::system_clock::now();
    ASSERT_TRUE(inbox.waitFor(2, Milliseconds(5000)));
    const std::vector<double> times = lookups(kRegisterType);
    // Exactly two lookups: had both verdicts left a retry behind, a third could show up here.
    ASSERT_EQ(2u, times.size());
    // The name server stamps queries in seconds since the epoch, so the clock reading is brought
    // to the same unit before subtracting.
    const double verdictTime = std::chrono::duration<double>(verdicts.time_since_epoch()).count();
    // Not 2 s after the first verdict: the second one moved the one retry to 3 s.
    EXPECT_GE(times[1] - verdictTime, 2.8);
    EXPECT_LE(times[1] - verdictTime, 3.8);
    EXPECT_GT(times[1], before);
}

TEST_F(Monitor, SecondMonitorOfATypeReplacesTheFirst) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt), "silent")));
    DeliveryInbox first;
    monitor(kRegisterType, first, 10);
    ASSERT_TRUE(waitForLookups(kRegisterType, 1, Milliseconds(5000)));  // its query is in flight
    // The zone must answer before the second monitor starts, or its lookup would time out like the
    // first one.
    server.setZone(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt)));
    LogCapture log;
    DeliveryInbox second;
    monitor(kRegisterType, second, 10);
    ASSERT_TRUE(second.waitFor(1, Milliseconds(5000)));
    EXPECT_TRUE(log.contains("service _nmos-register._tcp already exists\n")) << log.text();
    // The first query ends too (a retransmission of it is answered): its
    // result is the replaced monitor's and is dropped.
    ASSERT_TRUE(discovery_test::waitUntil([&] {
        return log.contains("Pending request id 1 does not match request id 0");
    })) << log.text();
    // Meaningful only after the wait above: before the late result was seen and dropped, an empty
    // inbox would prove nothing.
    EXPECT_EQ(0u, first.size());
}

TEST_F(Monitor, ForceUpdateOfAllQueriesEveryMonitoredType) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance(kRegisterType, "a", "a.example.test", "127.0.0.2", 8235, kTxt) + ", " +
                             instance(kNodeType, "n", "n.example.test", "127.0.0.3", 80, kTxt))));
    DeliveryInbox registries;
    DeliveryInbox nodes;
    monitor(kRegisterType, registries, 10);
    monitor(kNodeType, nodes, 10);
    // Both first deliveries must be in before the forced update, so that the second ones can be
    // put down to it.
    ASSERT_TRUE(registries.waitFor(1, Milliseconds(5000)));
    ASSERT_TRUE(nodes.waitFor(1, Milliseconds(5000)));
    service_discovery_monitor_service_force_update_all_services(discovery);
    EXPECT_TRUE(registries.waitFor(2, Milliseconds(5000)));
    EXPECT_TRUE(nodes.waitFor(2, Milliseconds(5000)));
    // An unmonitored type is ignored.
    service_discovery_monitor_service_force_update(discovery, "_other._tcp");
    // Neither call may throw or crash for a type that has no monitor; there is no result to check.
    service_discovery_monitor_service_set_valid(discovery, "_other._tcp", false);
}

}  // namespace
