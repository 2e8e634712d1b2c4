#include "test_endpoint.h"

#include <event2/event.h>

#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

namespace vantrel_test {

using vantrel::nmos::Node;
using vantrel::nmos::Resource;

TestEndpoint::TestEndpoint(Node* owner, Type endpointKind) : SenderReceiverBase(owner), kind(endpointKind) {
    const bool isSender = kind == Type::Sender;
    node = owner;
    name = isSender ? "sender-under-test" : "receiver-under-test";
    id = isSender ? "3b8be755-08ff-452b-b217-c9151eb21193" : "9f7c8d21-6e43-4a8a-9b3c-2f1e5d6c7b80";
    const std::string subscription =
        isSender ? R"({"receiver_id": null, "active": false})" : R"({"sender_id": null, "active": false})";
    registration =
        cJSON_Parse((std::string(R"({"type": ")") + (isSender ? "sender" : "receiver") + R"(", "data": {"id": ")" + id +
                     R"(", "version": "0:0", "subscription": )" + subscription + "}}")
                        .c_str());
    staged = vantrel::nmos::vtl_json_create_from_default_path(isSender ? "sender_staged.json" : "receiver_staged.json");
    EXPECT_NE(nullptr, staged) << "staged template";
    active = cJSON_Duplicate(staged, true);
}

bool TestEndpoint::activate() {
    ++activations;
    activatedAt = std::chrono::steady_clock::now();
    // The mutex is not recursive, so the caller must not already hold activeMutex.
    std::lock_guard<std::mutex> lock(activeMutex);
    activeWhenActivated = compact(active);
    return activateResult;
}

void TestEndpoint::stageLegs(const char* legs) {
    // Active is locked before staged; other code that needs both has to keep this order, or two
    // threads can deadlock.
    std::lock_guard<std::mutex> activeLock(activeMutex);
    std::lock_guard<std::mutex> stagedLock(stagedMutex);
    vantrel::nmos::vtl_json_add_or_replace(staged, "transport_params", cJSON_Parse(legs));
    cJSON_Delete(active);
    active = cJSON_Duplicate(staged, true);
}

bool TestEndpoint::setTransport() {
    ++transports;
    return true;
}

std::string TestEndpoint::subscription() {
    std::lock_guard<std::mutex> lock(registrationMutex);
    return compact(cJSON_GetObjectItemCaseSensitive(data(), "subscription"));
}

std::string TestEndpoint::registrationVersion() { return version(); }

std::string TestEndpoint::stagedText() {
    std::lock_guard<std::mutex> lock(stagedMutex);
    return compact(staged);
}

std::string TestEndpoint::activeText() {
    std::lock_guard<std::mutex> lock(activeMutex);
    return compact(active);
}

void EndpointTest::SetUp() {}

void EndpointTest::TearDown() {
    endpoints.clear();  // before the node's event base goes
    if (nodeObject) {
        vantrel::nmos::nmos_node_stop(nodeObject);
        vantrel::nmos::nmos_node_wait(nodeObject);
        vantrel::nmos::nmos_node_destroy(nodeObject);
    }
}

void EndpointTest::useInterfaces(std::vector<TestInterface> interfaces) {
    // A failed assertion returns from this function only; the test body goes on, with the
    // interfaces unchanged.
    ASSERT_EQ(nullptr, nodeObject) << "interfaces are set before the node is made";
    application.interfaces = std::move(interfaces);
}

Node* EndpointTest::node() {
    if (!nodeObject) {
        nodeObject = createNode(application, {nodeConfig()});
        EXPECT_TRUE(vantrel::nmos::nmos_node_finish_config(nodeObject));
    }
    return nodeObject;
}

TestEndpoint* EndpointTest::endpoint(Resource::Type kind) {
    // At most one endpoint per type is made. The vector holds pointers, so a reference from
    // sender() stays valid when receiver() adds its own.
    for (auto& made : endpoints)
        if (made->type() == kind) return made.get();
    endpoints.push_back(std::make_unique<TestEndpoint>(node(), kind));
    return endpoints.back().get();
}

TestEndpoint& EndpointTest::sender() { return *endpoint(Resource::Type::Sender); }
TestEndpoint& EndpointTest::receiver() { return *endpoint(Resource::Type::Receiver); }

vantrel_host::SimulatedSystem& EndpointTest::host() {
    node();
    return *application.system;
}

void EndpointTest::runDueEvents() { event_base_loop(node()->eventBase, EVLOOP_NONBLOCK); }

bool EndpointTest::runUntil(const std::function<bool()>& done, int timeoutMs) {
    // A time-out of its own bounds the wait: a timer that never fires fails the
    // test instead of hanging it.
    bool timedOut = false;
    event* guard = evtimer_new(
        node()->eventBase, [](evutil_socket_t, short, void* flag) { *static_cast<bool*>(flag) = true; }, &timedOut);
    // The microseconds must stay below a million: 1250 ms becomes 1 s and 250000 us.
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    evtimer_add(guard, &limit);
    while (!done() && !timedOut) event_base_loop(node()->eventBase, EVLOOP_ONCE);
    // Freeing also disarms the timer, so it cannot write to the local flag after this function has
    // returned.
    event_free(guard);
    // Asked once more, so a condition met in the same pass as the time-out still counts as
    // success.
    return done();
}

vantrel::nmos::TransportParam leg(int sourcePort, int destinationPort, const std::string& destinationIp,
                                  const std::string& sourceIp, const std::string& multicastIp) {
    return vantrel::nmos::TransportParam(sourcePort, destinationPort, destinationIp, sourceIp, multicastIp, false, 96);
}

}  // namespace vantrel_test
