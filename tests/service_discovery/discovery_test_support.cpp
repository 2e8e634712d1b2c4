/*
 * Drives a discovery object from the test thread and turns what it delivers into values that tests
 * can compare. The object is made before a test and destroyed after it, but the test starts it, so
 * requests can also be queued earlier. A request's callback is an inbox's sink, and resolve waits
 * on such an inbox for the one result. The text helpers reduce log lines and services to simple
 * matches.
 */
#include "discovery_test_support.h"

#include <sstream>

namespace discovery_test {

using namespace vantrel;

ServiceDiscoveryConfig unicastConfig(const std::vector<std::string>& dnsIps) {
    ServiceDiscoveryConfig config;
    config.flags = SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_UNICAST;
    config.dnsIps = dnsIps;
    config.mcastIfName = "lo";
    config.domainName = "example.test";
    return config;
}

void DiscoveryTest::SetUp() {
    discovery = service_discovery_create();
    ASSERT_NE(nullptr, discovery);
}

void DiscoveryTest::TearDown() { service_discovery_destroy(discovery); }

void DiscoveryTest::start(const ServiceDiscoveryConfig& config) {
    // A failed assertion returns from this helper only; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(service_discovery_start(discovery, config));
}

int DiscoveryTest::request(ResultInbox& inbox, const std::string& type, int flags,
                           const std::vector<std::string>& alternativeTypes) {
    ServiceDiscoveryDnsRequest request;
    request.serviceType = type;
    request.flags = flags;
    request.callback = inbox.sink();
    return service_discovery_dns_request(discovery, request, alternativeTypes);
}

ServiceDiscoveryDnsResult DiscoveryTest::resolve(const std::string& type, int flags, Milliseconds timeout) {
    ResultInbox inbox;
    const int id = request(inbox, type, flags);
    // On a time-out the local inbox goes away while the request may still be open. Its sink holds
    // the shared state, so a late answer does no harm.
    if (!inbox.waitFor(1, timeout)) {
        ADD_FAILURE() << "no answer to the request for " << type;
        return {};
    }
    ServiceDiscoveryDnsResult result = inbox.items().front();
    EXPECT_EQ(id, result.requestId);
    return result;
}

void PythonDnsDiscoveryTest::startWith(const std::string& zoneJson) {
    ASSERT_TRUE(server.start(zoneJson));
    start(unicastConfig());
}

bool hasTrace(const std::string& text, const std::string& file, const std::string& function,
              const std::string& message) {
    const std::string prefix = "| " + file + " | " + function + " | ";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // After the prefix comes the line number, as in "120 | start". The search finds the
        // separator behind 120, and adding 3 steps over it to the message.
        const size_t afterLine = line.find(" | ", prefix.size());
        if (afterLine != std::string::npos && line.compare(afterLine + 3, message.size(), message) == 0) return true;
    }
    return false;
}

std::vector<std::string> describe(const std::vector<ServiceInfo>& services) {
    std::vector<std::string> lines;
    for (const ServiceInfo& service : services)
        lines.push_back(service.urlHost() + " " + service.apiVersion + " " + std::to_string(service.pri));
    return lines;
}

}  // namespace discovery_test
