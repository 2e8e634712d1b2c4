/*
 * Builds the DNS zone texts and "dns-sd" settings that point a node at test registries, runs that
 * node for a test, and reads the registries' request logs. A test passes one of the settings texts
 * to startNode, which creates, configures and starts the node; TearDown stops it before destroying
 * it. The registration callback and the test share the recorded states under a mutex. The log
 * readers work on a copied request list, so an index taken from one reader can be the starting
 * point of the next.
 */
#include "registration_fixture.h"

#include <set>

#include "IS04/is04.h"
#include "support/isolation.h"

namespace is04_test {

using vantrel::nmos::Node;
using vantrel::nmos::Resource;

std::string registryZone(const std::vector<ZoneRegistry>& registries) {
    std::string zone;
    // For name reg-a, port 8235 and priority 10 the SRV line reads
    // srv-host=reg-a._nmos-register._tcp.example.test,reg-a.example.test,8235 and the TXT line
    // carries pri=10. The SRV target must equal the name in the host-record line, or the instance
    // would not resolve to an address.
    for (const ZoneRegistry& registry : registries) {
        const std::string instance = registry.name + "._nmos-register._tcp.example.test";
        const std::string host = registry.name + ".example.test";
        zone += "ptr-record=_nmos-register._tcp.example.test," + instance + "\n";
        zone += "srv-host=" + instance + "," + host + "," + std::to_string(registry.port) + "\n";
        zone += "txt-record=" + instance + ",\"api_ver=" + registry.versions +
                "\",\"api_proto=http\",\"pri=" + std::to_string(registry.priority) + "\"\n";
        zone += "host-record=" + host + "," + registry.address + "\n";
    }
    return zone;
}

std::string pythonRegistryZone(const std::vector<ZoneRegistry>& registries) {
    std::string records;
    for (const ZoneRegistry& registry : registries) {
        const std::string host = registry.name + ".example.test";
        // The separator goes in front of every registry but the first, so an empty list gives an
        // empty record text and no trailing comma.
        if (!records.empty()) records += ", ";
        records +=
            discovery_test::instanceRecords("_nmos-register._tcp", registry.name, host, registry.port,
                                            R"(["api_ver=)" + registry.versions + R"(", "api_proto=http", "pri=)" +
                                                std::to_string(registry.priority) + R"("])") +
            ", " + discovery_test::hostRecord(host, R"("type": "A", "value": ")" + registry.address + "\"");
    }
    return discovery_test::pythonZone(records);
}

std::string staticRegistry(const TestRegistry& registry, const std::string& version) {
    const std::string hostPort = registry.hostPort();
    const size_t colon = hostPort.rfind(':');
    return R"({"enable_unicast": false, "enable_multicast": false, "reg": {"ip": ")" + hostPort.substr(0, colon) +
           R"(", "port": )" + hostPort.substr(colon + 1) + R"(, "version": ")" + version + R"("}})";
}

std::string unicastDiscovery() {
    return R"({"enable_unicast": true, "enable_multicast": false, "dns_ip": "127.0.0.1",
               "domain_name": "example.test", "mcast_if_name": "lo"})";
}

// A failed ASSERT only returns from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
// The node is stored in the member before the first check, which lets TearDown destroy it even
// when the start fails halfway.
void RegistrationTest::startNode(const std::string& dnsSd, const std::vector<std::string>& configs,
                                 int heartbeatSeconds, const std::function<void(Node*)>& beforeStart) {
    std::vector<std::string> all{vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json"),
                                 R"({"dns-sd": null})", R"({"dns-sd": )" + dnsSd + "}"};
    all.insert(all.end(), configs.begin(), configs.end());
    node = vantrel_test::createNode(application, all);
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    vantrel::is04_update_heartbeat_interval(node, heartbeatSeconds);
    // The callback holds its own reference to the states, so they outlive the fixture if the
    // callback does.
    std::shared_ptr<HostStates> told = states;
    node->registrationStatusCallback = [told](bool registered, uint64_t) {
        std::lock_guard<std::mutex> lock(told->mutex);
        told->states.push_back(registered);
    };
    // Runs after the configuration is finished and before RunningNode exists.
    if (beforeStart) beforeStart(node);
    running.reset(new vantrel_test::RunningNode(node));
    ASSERT_TRUE(running->waitUntilRunning());
}

// Leaves running set, so a test that stops the node itself has stop called a second time by
// TearDown.
void RegistrationTest::stopNode() {
    if (running) {
        EXPECT_TRUE(running->stop());
    }
}

void RegistrationTest::TearDown() {
    stopNode();
    running.reset();
    if (node) vantrel::nmos::nmos_node_destroy(node);
    // Cleared so that a test can call TearDown midway and then startNode again. The recorded host
    // states are not cleared and carry on across such a restart.
    node = nullptr;
}

void RegistrationTest::onNodeThread(const std::function<void()>& action) {
    vantrel_test::runOnNodeThread(node, action);
}

std::vector<std::string> resourceTreeIds(const Resource* root) {
    std::vector<std::string> ids{root->id};
    // Each child's whole subtree is added before its next sibling, so a parent's id comes before
    // those of its descendants.
    for (const Resource* child : root->children) {
        const std::vector<std::string> below = resourceTreeIds(child);
        ids.insert(ids.end(), below.begin(), below.end());
    }
    return ids;
}

namespace {
const Resource* findResource(const Resource* resource, const std::string& id) {
    if (resource->id == id) return resource;
    for (const Resource* child : resource->children)
        if (const Resource* found = findResource(child, id)) return found;
    return nullptr;
}
}  // namespace

std::vector<std::string> RegistrationTest::treeIds() const { return resourceTreeIds(node); }

std::string RegistrationTest::printed(const std::string& id) const {
    const Resource* resource = findResource(node, id);
    if (!resource) return "";
    // Held while printing, because the document may be changed on another thread. An unknown id
    // has already returned an empty string.
    std::lock_guard<std::mutex> lock(resource->registrationMutex);
    char* text = cJSON_Print(resource->registration);
    std::string result = text ? text : "";
    // cJSON_Print hands over an allocated buffer; freeing null is harmless.
    free(text);
    return result;
}

std::vector<bool> RegistrationTest::hostStates() const {
    std::lock_guard<std::mutex> lock(states->mutex);
    return states->states;
}

std::vector<std::string> postedIds(const Requests& requests, size_t from) {
    std::vector<std::string> ids;
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].isResourcePost()) ids.push_back(requests[i].id);
    return ids;
}

size_t findFrom(const Requests& requests, size_t from, const std::function<bool(const RegistryRequest&)>& which) {
    for (size_t i = from; i < requests.size(); ++i)
        if (which(requests[i])) return i;
    // The size means not found, so callers check the result against it before indexing.
    return requests.size();
}

Requests heartbeats(const Requests& requests) {
    Requests result;
    for (const RegistryRequest& request : requests)
        if (request.isHeartbeat()) result.push_back(request);
    return result;
}

bool registeredAll(const Requests& requests, const std::vector<std::string>& ids, size_t from) {
    // Order and repeated POSTs do not matter, and a POST answered 200 leaves its id missing. The
    // request at index from counts too; an empty id list is complete at once.
    std::set<std::string> missing(ids.begin(), ids.end());
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].isResourcePost() && requests[i].status == "201") missing.erase(requests[i].id);
    return missing.empty();
}

}  // namespace is04_test
