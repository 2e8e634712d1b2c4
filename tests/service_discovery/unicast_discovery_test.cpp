// Unicast DNS-SD against dnsmasq serving registries in "example.test": what a
// request finds, in which order, and which registries it turns down.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "dns_servers.h"
#include "support/isolation.h"
#include "support/log_capture.h"

using namespace vantrel;
using discovery_test::Clock;
using discovery_test::describe;
using discovery_test::Milliseconds;
using discovery_test::ResultInbox;
using vantrel_test::LogCapture;

namespace {

// Four registries: two plain ones of different priorities (one with two
// versions), one https registry and one without "api_proto" and "pri".
const char* const kRegistries = R"(
ptr-record=_nmos-register._tcp.example.test,reg-a._nmos-register._tcp.example.test
srv-host=reg-a._nmos-register._tcp.example.test,reg-a.example.test,8235
txt-record=reg-a._nmos-register._tcp.example.test,"api_ver=v1.2,v1.3","api_proto=http","pri=20","api_selector=blue"
host-record=reg-a.example.test,127.0.0.2
ptr-record=_nmos-register._tcp.example.test,reg-b._nmos-register._tcp.example.test
srv-host=reg-b._nmos-register._tcp.example.test,reg-b.example.test,8236
txt-record=reg-b._nmos-register._tcp.example.test,"api_ver=v1.3","api_proto=http","pri=5"
host-record=reg-b.example.test,127.0.0.3
ptr-record=_nmos-register._tcp.example.test,reg-c._nmos-register._tcp.example.test
srv-host=reg-c._nmos-register._tcp.example.test,reg-c.example.test,8443
txt-record=reg-c._nmos-register._tcp.example.test,"api_ver=v1.3","api_proto=https","pri=1"
host-record=reg-c.example.test,127.0.0.4
ptr-record=_nmos-register._tcp.example.test,reg-d._nmos-register._tcp.example.test
srv-host=reg-d._nmos-register._tcp.example.test,reg-d.example.test,8237
txt-record=reg-d._nmos-register._tcp.example.test,"api_ver=v1.2"
host-record=reg-d.example.test,127.0.0.5
)";

// Each test starts its own dnsmasq with the zone it needs. Requests are then checked by their
// results, by discovery's log, or by the queries dnsmasq recorded.
class UnicastDiscovery : public discovery_test::DiscoveryTest {
protected:
    // The name server comes first, so it is up before discovery can send a query. A failed start
    // returns from this helper alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void startWith(const std::string& zone, ServiceDiscoveryConfig config = discovery_test::unicastConfig()) {
        ASSERT_TRUE(dnsmasq.start(zone));
        start(config);
    }

    // A member and not a local of startWith(), so the server outlives that call and its log can be
    // read at the end of a test.
    discovery_test::Dnsmasq dnsmasq;
};

TEST_F(UnicastDiscovery, PlainRequestGetsHttpRegistriesByPriorityOneCandidatePerVersion) {
    ASSERT_NO_FATAL_FAILURE(startWith(kRegistries));
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    // reg-a's two versions end side by side and collapse into v1.3; the https
    // registry and the one without "api_proto" are turned down.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.3:8236 v1.3 5", "127.0.0.2:8235 v1.3 20"}), describe(result.services));
    // Must be fatal: the next line indexes the second service, which would be out of range in a
    // shorter list.
    ASSERT_EQ(2u, result.services.size());
    const ServiceInfo& a = result.services[1];
    EXPECT_EQ("reg-a.example.test", a.name);
    EXPECT_EQ("blue", a.apiSelector);
    EXPECT_FALSE(a.secure);
    // A candidate carries its one version in apiVersion; the list it was expanded from is emptied.
    EXPECT_TRUE(a.apiVersions.empty());
    // The TXT record of reg-a names no such counter, so the default stays.
    EXPECT_EQ(-1, a.ver_slf);
    EXPECT_FALSE(result.fromListener);
}

TEST_F(UnicastDiscovery, SecureRequestGetsHttpsRegistriesAndThoseWithoutProtocol) {
    ASSERT_NO_FATAL_FAILURE(startWith(kRegistries));
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp", DNS_REQUEST_IPV4 | DNS_REQUEST_SECURE);
    // A secure service is reached by its name; one without "pri" comes last.
    EXPECT_EQ((std::vector<std::string>{"reg-c.example.test:8443 v1.3 1", "reg-d.example.test:8237 v1.2 -1"}),
              describe(result.services));
    // Holds for reg-d too, although its TXT record names no protocol: in a secure request such a
    // registry is taken as secure.
    for (const ServiceInfo& service : result.services) EXPECT_TRUE(service.secure) << service.name;
    ASSERT_EQ(2u, result.services.size());
    // The address is resolved and kept even though the service is reached by its name.
    EXPECT_EQ("127.0.0.4", result.services[0].address);
}

TEST_F(UnicastDiscovery, TypeMissingFromTheZoneIsAnsweredEmptyAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startWith(kRegistries));
    LogCapture log;
    // Measured around the whole request, because an empty result alone would look the same after a
    // timeout.
    const Clock::time_point begin = Clock::now();
    const ServiceDiscoveryDnsResult result = resolve("_nmos-node._tcp");
    EXPECT_TRUE(result.services.empty());
    EXPECT_LT(Clock::now() - begin, Milliseconds(2000));  // refused, not timed out
    EXPECT_TRUE(log.contains("(Browser _nmos-node._tcp) DNS failure: REFUSED")) << log.text();
}

TEST_F(UnicastDiscovery, AlternativeTypeIsQueriedWhenTheMainTypeHasNoService) {
    ASSERT_NO_FATAL_FAILURE(startWith(R"(
ptr-record=_nmos-registration._tcp.example.test,old._nmos-registration._tcp.example.test
srv-host=old._nmos-registration._tcp.example.test,old.example.test,3210
txt-record=old._nmos-registration._tcp.example.test,"api_ver=v1.2","api_proto=http","pri=0"
host-record=old.example.test,127.0.0.6
)"));
    ResultInbox inbox;
    // The main type has no record in this zone, so the service can be found only through the
    // alternative type in the last argument.
    const int id = request(inbox, "_nmos-register._tcp", DNS_REQUEST_IPV4, {"_nmos-registration._tcp"});
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(10000)));
    const ServiceDiscoveryDnsResult result = inbox.items().front();
    // The second query belongs to the same request: its result comes back under the id that
    // request() returned.
    EXPECT_EQ(id, result.requestId);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.6:3210 v1.2 0"}), describe(result.services));
    const std::string queries = vantrel_test::readFile(dnsmasq.log());
    // Neither search text can match the other type's query, since "register" and "registration"
    // part after "regist".
    const size_t main = queries.find("query[PTR] _nmos-register._tcp.example.test");
    const size_t alternative = queries.find("query[PTR] _nmos-registration._tcp.example.test");
    ASSERT_NE(std::string::npos, main) << queries;
    ASSERT_NE(std::string::npos, alternative) << queries;
    // Positions in the log stand for time, as dnsmasq appends its queries in order.
    EXPECT_LT(main, alternative);
}

TEST_F(UnicastDiscovery, QueriesRunUnicastThenMulticastAndStopAtTheFirstWithServices) {
    ServiceDiscoveryConfig config = discovery_test::unicastConfig();
    // Both ways of asking are on, so with two types there are up to four queries for one request.
    config.flags |= SERVICE_DISCOVERY_ENABLE_MULTICAST;
    // The zone is empty, so no query ends the request early and all four steps run.
    ASSERT_NO_FATAL_FAILURE(startWith("", config));
    LogCapture log;
    ResultInbox inbox;
    request(inbox, "_nmos-register._tcp", DNS_REQUEST_IPV4, {"_nmos-registration._tcp"});
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(10000)));
    EXPECT_TRUE(inbox.items().front().services.empty());
    const std::string text = log.text();
    // The main type goes before the alternative within each way of asking, and both unicast
    // queries go before the multicast ones.
    const std::vector<std::string> order = {
        "(Browser _nmos-register._tcp) DNS failure", "(Browser _nmos-registration._tcp) DNS failure",
        "No services found for _nmos-register._tcp.local\n", "No services found for _nmos-registration._tcp\n"};
    size_t at = 0;
    for (const std::string& step : order) {
        // The search starts where the previous step was found, so a message that occurs only
        // earlier in the log counts as missing.
        size_t next = text.find(step, at);
        ASSERT_NE(std::string::npos, next) << step << " after position " << at << " in\n" << text;
        at = next;
    }
}

TEST_F(UnicastDiscovery, FirstQueryWithServicesEndsTheRequest) {
    ServiceDiscoveryConfig config = discovery_test::unicastConfig();
    config.flags |= SERVICE_DISCOVERY_ENABLE_MULTICAST;
    ASSERT_NO_FATAL_FAILURE(startWith(kRegistries, config));
    // Starts before the request, so a message absent from the log at the end belongs to a step
    // that was not run.
    LogCapture log;
    ResultInbox inbox;
    request(inbox, "_nmos-register._tcp", DNS_REQUEST_IPV4, {"_nmos-registration._tcp"});
    ASSERT_TRUE(inbox.waitFor(1, Milliseconds(10000)));
    // The two http registries from the first unicast query are enough; the alternative type and
    // multicast are not tried.
    EXPECT_EQ(2u, inbox.items().front().services.size());
    EXPECT_FALSE(log.contains("_nmos-registration._tcp")) << log.text();
    EXPECT_FALSE(log.contains("Sending DNS-SD discovery")) << log.text();
}

TEST_F(UnicastDiscovery, NameServerThatDoesNotParseIsNeverAsked) {
    // Not in its place either: the name server on this host's own port 53.
    ASSERT_NO_FATAL_FAILURE(startWith(kRegistries, discovery_test::unicastConfig({""})));
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    // Read from dnsmasq's own log, because an empty result does not show whether the server was
    // asked.
    EXPECT_EQ(std::string::npos, vantrel_test::readFile(dnsmasq.log()).find("query[PTR]"));

    // Atomic, since the listener may set it on another thread while the test polls it.
    std::atomic<bool> applied{false};
    // Added before the update, or the new configuration could be applied before anyone listens.
    service_discovery_add_config_listener(discovery, [&applied] { applied = true; });
    service_discovery_update_config(discovery, discovery_test::unicastConfig({"not-an-address", "127.0.0.1"}));
    // The update is not taken to be in force when the call returns; a request made too early could
    // still use the old name servers.
    ASSERT_TRUE(discovery_test::waitUntil([&] { return applied.load(); }));
    EXPECT_EQ(2u, resolve("_nmos-register._tcp").services.size());
}

}  // namespace
