// Unicast DNS-SD against a name server that misbehaves on purpose
// (dns_test_server.py): late answers, an AAAA answer before the A answer,
// NXDOMAIN and malformed replies.
#include <avahi-common/malloc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "discovery_test_support.h"
#include "dns_servers.h"
#include "support/log_capture.h"

using namespace vantrel;
using discovery_test::Clock;
using discovery_test::describe;
using discovery_test::Milliseconds;
using discovery_test::pythonZone;
using discovery_test::ResultInbox;
using vantrel_test::LogCapture;

namespace {

// One registry instance "name" on host "name.example.test" with the given
// address records (JSON members without the name) and TXT strings.
std::string instance(const std::string& name, int port, const std::string& txt,
                     const std::vector<std::string>& addressRecords, const std::string& srvDelay = "0") {
    // All records of the instance hang on this one host: the SRV record points to it and each
    // address record belongs to it.
    const std::string host = name + ".example.test";
    std::string records = discovery_test::instanceRecords("_nmos-register._tcp", name, host, port, txt, srvDelay);
    // Records are joined with ", " because they become entries of a JSON list. The result has no
    // separator at either end, so a caller that joins two instances adds its own.
    for (const std::string& address : addressRecords) records += ", " + discovery_test::hostRecord(host, address);
    return records;
}

const char* const kPlainTxt = R"(["api_ver=v1.3", "api_proto=http", "pri=1"])";

class UnicastEdge : public discovery_test::PythonDnsDiscoveryTest {
protected:
    // Counts what the server has received, not what the discovery reports; each comparison adds 1
    // or 0.
    size_t queriesOfType(const std::string& type) const {
        size_t count = 0;
        for (const auto& query : server.queries()) count += query.type == type;
        return count;
    }
};

// avahi-core reports whichever address comes first when asked for any
// protocol; a plain request asks for IPv4 only, so the late A record is found.
TEST_F(UnicastEdge, DualStackRegistryWithEarlyAaaaIsFoundOverIpv4) {
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(
        instance("dual", 8235, kPlainTxt,
                 {R"("type": "AAAA", "value": "::1")", R"("type": "A", "value": "127.0.0.9", "delay": 0.3)"}))));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.9:8235 v1.3 1"}),
              describe(resolve("_nmos-register._tcp", DNS_REQUEST_IPV4).services));
    EXPECT_EQ(0u, queriesOfType("AAAA"));
}

TEST_F(UnicastEdge, Ipv6RequestTakesTheFirstAddressInBrackets) {
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(
        instance("dual", 8235, kPlainTxt,
                 {R"("type": "AAAA", "value": "::1")", R"("type": "A", "value": "127.0.0.9", "delay": 0.5)"}))));
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp", DNS_REQUEST_IPV4 | DNS_REQUEST_IPV6);
    EXPECT_EQ((std::vector<std::string>{"[::1]:8235 v1.3 1"}), describe(result.services));
}

TEST_F(UnicastEdge, Ipv6OnlyRegistryIsNotDeliveredToAPlainRequest) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance("six", 8235, kPlainTxt, {R"("type": "AAAA", "value": "::1")"}) + ", " +
                             instance("four", 8236, kPlainTxt, {R"("type": "A", "value": "127.0.0.4")"}))));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.4:8236 v1.3 1"}), describe(resolve("_nmos-register._tcp").services));
}

TEST_F(UnicastEdge, QueryEndsOnlyAfterTheLastResolverAnswered) {
    // The browser is through at once; the service record comes 0.5 s later.
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance("late", 8235, kPlainTxt, {R"("type": "A", "value": "127.0.0.5")"}, "0.5"))));
    LogCapture log;
    EXPECT_EQ((std::vector<std::string>{"127.0.0.5:8235 v1.3 1"}), describe(resolve("_nmos-register._tcp").services));
    const std::string text = log.text();
    const size_t allForNow = text.find("(Browser _nmos-register._tcp) ALL_FOR_NOW");
    const size_t resolved = text.find("Service 'late' of type '_nmos-register._tcp'");
    ASSERT_NE(std::string::npos, allForNow) << text;
    ASSERT_NE(std::string::npos, resolved) << text;
    EXPECT_LT(allForNow, resolved);
}

TEST_F(UnicastEdge, InstanceThatCannotBeResolvedDoesNotHoldTheQuery) {
    // "gone" is browsed but its records do not exist.
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(
        R"({"name": "_nmos-register._tcp.example.test", "type": "PTR", "value": "gone._nmos-register._tcp.example.test"}, )" +
        instance("here", 8236, kPlainTxt, {R"("type": "A", "value": "127.0.0.6")"}))));
    LogCapture log;
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ((std::vector<std::string>{"127.0.0.6:8236 v1.3 1"}), describe(resolve("_nmos-register._tcp").services));
    EXPECT_LT(Clock::now() - begin, Milliseconds(3000));
    EXPECT_TRUE(log.contains("(Resolver) Failed to resolve service 'gone' of type '_nmos-register._tcp'"))
        << log.text();
}

TEST_F(UnicastEdge, QueryDeletedWhileResolvingFreesItsResolver) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance("late", 8235, kPlainTxt, {R"("type": "A", "value": "127.0.0.5")"}, "1"))));
    ResultInbox inbox;
    request(inbox, "_nmos-register._tcp");
    ASSERT_TRUE(discovery_test::waitUntil([&] { return queriesOfType("SRV") > 0; }));  // a resolver is open
    LogCapture log(vantrel::logger::info);
    ServiceDiscoveryConfig other = discovery_test::unicastConfig();
    other.domainName = "other.test";
    service_discovery_update_config(discovery, other);
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(1000)));
    EXPECT_TRUE(inbox.items().front().services.empty());
    // The late answer comes; the lookups of a query made after it has gone
    // out take the loop past it.
    ASSERT_TRUE(discovery_test::waitUntil([&] {
        const auto sent = server.answers();
        return std::any_of(sent.begin(), sent.end(), [](const auto& answer) { return answer.type == "SRV"; });
    }));
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    service_discovery_destroy(discovery);
    discovery = nullptr;
    EXPECT_TRUE(log.contains("Deleting 0 clients\n")) << log.text();
}

// An alias without a loop is followed as before.
TEST_F(UnicastEdge, RegistryWhoseHostIsAnAliasIsFound) {
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone(
        discovery_test::instanceRecords("_nmos-register._tcp", "aliased", "alias.example.test", 8235, kPlainTxt) +
        R"(, {"name": "alias.example.test", "type": "CNAME", "value": "real.example.test"},
             {"name": "real.example.test", "type": "A", "value": "127.0.0.7"})")));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.7:8235 v1.3 1"}), describe(resolve("_nmos-register._tcp").services));
}

TEST_F(UnicastEdge, NxdomainIsAnsweredEmptyAtOnce) {
    // With no records in the zone the name does not exist, and that reply must end the query like
    // any other failure.
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone("")));
    LogCapture log;
    const Clock::time_point begin = Clock::now();
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    EXPECT_LT(Clock::now() - begin, Milliseconds(2000));  // not timed out
    EXPECT_TRUE(log.contains("(Browser _nmos-register._tcp) DNS failure: NXDOMAIN")) << log.text();
}

// avahi-core's blocks in use, counted through its allocator hook while an
// instance lives.
class AvahiBlocks {
public:
    AvahiBlocks() { avahi_set_allocator(&kCounting); }
    ~AvahiBlocks() { avahi_set_allocator(nullptr); }  // libc's, which the counting one forwards to
    long live() const { return count.load(); }

private:
    static inline std::atomic<long> count{0};
    static const AvahiAllocator kCounting;
};

const AvahiAllocator AvahiBlocks::kCounting = {
    [](size_t size) {
        void* block = std::malloc(size);
        if (block) ++count;
        return block;
    },
    [](void* block) {
        if (block) --count;
        std::free(block);
    },
    [](void* block, size_t size) {
        void* moved = std::realloc(block, size);
        if (!block && moved) ++count;
        if (block && size == 0) --count;
        return moved;
    },
    [](size_t members, size_t size) {
        void* block = std::calloc(members, size);
        if (block) ++count;
        return block;
    },
};

// With no mDNS traffic reaching the server, the browsers and lookups of
// finished queries are still freed.
TEST_F(UnicastEdge, FinishedQueriesDoNotPileUpWithoutMdnsTraffic) {
    AvahiBlocks blocks;
    ASSERT_NO_FATAL_FAILURE(startWith(pythonZone("")));
    for (int i = 0; i < 20; ++i) resolve("_nmos-register._tcp");
    std::this_thread::sleep_for(Milliseconds(1500));  // past a sweep, if one is due
    const long settled = blocks.live();
    for (int i = 0; i < 200; ++i) resolve("_nmos-register._tcp");
    EXPECT_TRUE(discovery_test::waitUntil([&] { return blocks.live() <= settled + 100; }, Milliseconds(5000)))
        << "avahi-core blocks in use: " << settled << " after 20 queries, " << blocks.live() << " after 200 more";
}

TEST_F(UnicastEdge, MalformedRepliesAreAnsweredEmpty) {
    ASSERT_NO_FATAL_FAILURE(
        startWith(pythonZone(instance("x", 8235, kPlainTxt, {R"("type": "A", "value": "127.0.0.5")"}), "malformed")));
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
}

}  // namespace
