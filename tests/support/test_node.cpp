#include "support/test_node.h"

#include <event2/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "support/emulation.h"
#include "support/wait.h"

namespace vantrel_test {

using vantrel::nmos::System;

namespace {

class TestSystem : public vantrel_host::SimulatedSystem {
public:
    explicit TestSystem(std::function<void(System&)> onDestroyed) : onDestroyed(std::move(onDestroyed)) {}
    // The callback runs in the derived destructor, while the SimulatedSystem base is still whole
    // and usable.
    ~TestSystem() override {
        if (onDestroyed) onDestroyed(*this);
    }

private:
    std::function<void(System&)> onDestroyed;
};

}  // namespace

System* TestApplication::createSystem() {
    system = new TestSystem(onSystemDestroyed);
    std::vector<std::string> names;
    std::map<std::string, System::NetworkInterface> entries;
    for (const TestInterface& interface : interfaces) {
        names.push_back(interface.name);
        if (interface.ip != "-")
            entries[interface.name] = System::NetworkInterface{"host", interface.ip, interface.mac};
    }
    system->setNetworkInterfaces(names, entries,
                                 controlInterfaceCount < 0 ? static_cast<int>(names.size()) : controlInterfaceCount);
    return system;
}

bool TestApplication::addRoutes() {
    if (onAddRoutes) onAddRoutes();
    return addRoutesResult;
}

vantrel::nmos::Node* createNode(TestApplication& application, const std::vector<std::string>& configs,
                                const std::string& uuidFile) {
    vantrel::nmos::Node* node = vantrel::nmos::nmos_node_create(&application);
    for (const std::string& config : configs) vantrel::nmos::nmos_node_apply_config(node, config.c_str());
    vantrel::nmos::nmos_node_set_uuid_file(node, uuidFile.c_str());
    return node;
}

RunningNode::RunningNode(vantrel::nmos::Node* runningNode) : node(runningNode) {
    // Started in the body, once `result` and `stopped` have their initial values, so those cannot
    // overwrite what the thread stores.
    thread = std::thread([this] { result = vantrel::nmos::nmos_node_start(node); });
}

RunningNode::~RunningNode() { stop(); }

// Only the first call stops the node; later ones, the destructor's included, return the stored
// result. The join comes before `result` is read, so the thread has finished writing it.
bool RunningNode::stop() {
    if (!stopped) {
        stopped = true;
        vantrel::nmos::nmos_node_stop(node);
        thread.join();
        vantrel::nmos::nmos_node_wait(node);
    }
    return result;
}

bool RunningNode::waitUntilRunning(int timeoutMs) {
    return waitUntil([this] { return node->isRunning(); }, std::chrono::milliseconds(scaledWaitMs(timeoutMs)));
}

void runOnNodeThread(vantrel::nmos::Node* node, const std::function<void()>& action) {
    struct Call {
        std::function<void()> action;
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    } call{action, {}, {}, false};
    const timeval now{0, 0};
    ASSERT_EQ(0, event_base_once(
                     node->eventBase, -1, EV_TIMEOUT,
                     [](evutil_socket_t, short, void* arg) {
                         Call* call = static_cast<Call*>(arg);
                         call->action();
                         // The action runs without the lock. Notifying under it keeps the waiter
                         // from returning, and so destroying `call`, before notify_all is done.
                         std::lock_guard<std::mutex> lock(call->mutex);
                         call->done = true;
                         call->ran.notify_all();
                     },
                     &call, &now));
    std::unique_lock<std::mutex> lock(call.mutex);
    // The predicate also covers an action that finished before this wait began.
    ASSERT_TRUE(call.ran.wait_for(lock, std::chrono::seconds(10), [&] { return call.done; }));
}

std::string nodeConfig(const std::string& nodeMembers, const std::string& topMembers) {
    std::string text =
        R"({"node": {"node_type": "t", "node_type_resources": {"t": []}, "resources": {}, "node_port": 8080)";
    if (!nodeMembers.empty()) text += ", " + nodeMembers;
    text += "}";
    if (!topMembers.empty()) text += ", " + topMembers;
    return text + "}";
}

}  // namespace vantrel_test
