// What the discovery tests share: a discovery object per test, and inboxes that
// collect what discovery delivers on its own thread for the test thread to
// wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dns_servers.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "support/wait.h"

namespace discovery_test {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Collects values handed to its sink from any thread. The sink keeps the
// inbox's state alive, so a late call after the test is harmless.
template <typename T>
class Inbox {
public:
    Inbox() : state(std::make_shared<State>()) {}

    std::function<void(const T&)> sink() {
        std::shared_ptr<State> shared = state;
        return [shared](const T& value) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->items.push_back(value);
            shared->arrived.notify_all();
        };
    }
    // True once at least `count` values have come, waiting at most `timeout`.
    bool waitFor(size_t count, Milliseconds timeout) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->arrived.wait_for(lock, timeout, [&] { return state->items.size() >= count; });
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->items;
    }
    size_t size() const { return items().size(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<T> items;
    };
    std::shared_ptr<State> state;
};

using ResultInbox = Inbox<vantrel::ServiceDiscoveryDnsResult>;
using DeliveryInbox = Inbox<std::vector<vantrel::ServiceInfo>>;

using vantrel_test::waitUntil;

// Unicast only, through the given servers, in "example.test", browsing on "lo".
vantrel::ServiceDiscoveryConfig unicastConfig(const std::vector<std::string>& dnsIps = {"127.0.0.1"});

// A discovery object for each test, destroyed after it.
class DiscoveryTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts discovery with `config`.
    void start(const vantrel::ServiceDiscoveryConfig& config);
    // Queues a request whose result goes to `inbox`.
    int request(ResultInbox& inbox, const std::string& type, int flags = vantrel::DNS_REQUEST_IPV4,
                const std::vector<std::string>& alternativeTypes = {});
    // One request's result (fails the test after `timeout`).
    vantrel::ServiceDiscoveryDnsResult resolve(const std::string& type, int flags = vantrel::DNS_REQUEST_IPV4,
                                               Milliseconds timeout = Milliseconds(10000));

    vantrel::ServiceDiscovery* discovery = nullptr;
};

// The same with the Python name server (dns_test_server.py) on 127.0.0.1:53.
class PythonDnsDiscoveryTest : public DiscoveryTest {
protected:
    // Starts the name server with `zoneJson` (pythonZone), then unicast discovery through it.
    void startWith(const std::string& zoneJson);

    PythonDnsServer server;
};

// The log text holds a trace "| file | function | line | message" whose message
// begins with `message`.
bool hasTrace(const std::string& text, const std::string& file, const std::string& function,
              const std::string& message);

// "address:port apiVersion pri" of each service, for readable comparisons.
std::vector<std::string> describe(const std::vector<vantrel::ServiceInfo>& services);

}  // namespace discovery_test
