// A host program for tests: an Application whose System is a SimulatedSystem
// that the test configures before the node uses it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/node.h"
#include "simulated_system.h"

namespace vantrel_test {

struct TestInterface {
    std::string name;
    std::string ip;
    std::string mac;
};

class TestApplication : public vantrel::nmos::Application {
public:
    vantrel::nmos::System* createSystem() override;
    bool addRoutes() override;

    // Set before nmos_node_create; the node owns the system afterwards.
    std::vector<TestInterface> interfaces{{"lo", "127.0.0.1", "00-00-00-00-00-00"}};
    int controlInterfaceCount = -1;  // -1: the number of interfaces
    bool addRoutesResult = true;
    std::function<void()> onAddRoutes;
    // Called by the system's destructor (the node deletes the system in
    // nmos_node_destroy), before the system is gone.
    std::function<void(vantrel::nmos::System&)> onSystemDestroyed;

    vantrel_host::SimulatedSystem* system = nullptr;  // owned by the node
};

// Creates the node; applies each configuration text; names the UUID file.
vantrel::nmos::Node* createNode(TestApplication& application, const std::vector<std::string>& configs,
                                const std::string& uuidFile = "/tmp/uuid_table.json");

// Runs nmos_node_start on a thread of its own; stop() stops and joins it.
class RunningNode {
public:
    explicit RunningNode(vantrel::nmos::Node* node);
    ~RunningNode();  // stops, waits for the node
    bool stop();     // the result of nmos_node_start
    // Waits (bounded; longer under an emulator) until the node's loop runs.
    bool waitUntilRunning(int timeoutMs = 5000);

private:
    vantrel::nmos::Node* node;
    std::thread thread;
    bool result = false;
    bool stopped = false;
};

// Runs `action` on the node thread (the node's loop must run) and returns once
// it has run; the test fails when it has not run within 10 seconds.
void runOnNodeThread(vantrel::nmos::Node* node, const std::function<void()>& action);

// A minimal valid configuration with the given extra "node" members (JSON text
// of members, without braces) and extra top-level members.
std::string nodeConfig(const std::string& nodeMembers = "", const std::string& topMembers = "");

}  // namespace vantrel_test
