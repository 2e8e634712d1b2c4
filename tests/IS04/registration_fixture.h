// What the registration tests share: the example node (a device, three
// sources, three flows) running in the test process with a registry named by
// the static "reg" entry or found by unicast DNS-SD through dnsmasq, with a
// short heartbeat interval; and readings of the registries' logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dns_servers.h"
#include "node/node.h"
#include "support/schema_check.h"
#include "support/test_node.h"
#include "test_registry.h"

namespace is04_test {

using std::chrono::milliseconds;
using Requests = std::vector<RegistryRequest>;

// One registry in the DNS-SD zone "example.test".
struct ZoneRegistry {
    std::string name;  // instance and host name
    std::string address;
    int port;
    int priority;
    std::string versions = "v1.3";
};
// dnsmasq lines that advertise the registries as "_nmos-register._tcp".
std::string registryZone(const std::vector<ZoneRegistry>& registries);
// The same as a zone document of the Python name server (which may be replaced while it runs).
std::string pythonRegistryZone(const std::vector<ZoneRegistry>& registries);

// "dns-sd" settings: the static entry naming `registry`, discovery off.
std::string staticRegistry(const TestRegistry& registry, const std::string& version = "v1.3");
// "dns-sd" settings: unicast DNS-SD in "example.test" through 127.0.0.1.
std::string unicastDiscovery();

class RegistrationTest : public ::testing::Test {
protected:
    // The registry checks what the node posts against the official schemas.
    void SetUp() override { VANTREL_REQUIRE_SCHEMAS(); }
    void TearDown() override;

    // Sets the example node up with `dnsSd` as its "dns-sd" object and the
    // further configuration texts, heartbeats every `heartbeatSeconds`, lets
    // `beforeStart` add to it, and starts it.
    void startNode(const std::string& dnsSd, const std::vector<std::string>& configs = {}, int heartbeatSeconds = 1,
                   const std::function<void(vantrel::nmos::Node*)>& beforeStart = {});
    // Stops the node and waits for it (the node stays for inspection).
    void stopNode();
    // Runs `action` on the node thread and returns once it has run.
    void onNodeThread(const std::function<void()>& action);

    // The ids of the node's resources in a pre-order walk of the tree.
    std::vector<std::string> treeIds() const;
    // Each resource's document as the node prints it now, by id.
    std::string printed(const std::string& id) const;
    // The registration states the host was told, in order.
    std::vector<bool> hostStates() const;

    vantrel::nmos::Node* node = nullptr;

private:
    vantrel_test::TestApplication application;
    std::unique_ptr<vantrel_test::RunningNode> running;
    struct HostStates {
        std::mutex mutex;
        std::vector<bool> states;
    };
    std::shared_ptr<HostStates> states = std::make_shared<HostStates>();
};

// The ids of `root` and every resource under it, in a pre-order walk.
std::vector<std::string> resourceTreeIds(const vantrel::nmos::Resource* root);
// The ids of the resource POSTs among `requests`, from index `from` on.
std::vector<std::string> postedIds(const Requests& requests, size_t from = 0);
// Index of the first request at or after `from` that satisfies `which`; the size when none does.
size_t findFrom(const Requests& requests, size_t from, const std::function<bool(const RegistryRequest&)>& which);
// The heartbeats among `requests`.
Requests heartbeats(const Requests& requests);
// True once the node's registration is complete at `registry`: a POST answered
// 201 for each of `ids` after index `from`.
bool registeredAll(const Requests& requests, const std::vector<std::string>& ids, size_t from = 0);

}  // namespace is04_test
