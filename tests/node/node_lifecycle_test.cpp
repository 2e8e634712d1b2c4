// The node's life cycle: start on its own thread, stop from another, wait,
// destroy; start-up steps and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "node/node.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "support/wait.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::LogCapture;
using vantrel_test::nodeConfig;
using vantrel_test::RunningNode;
using vantrel_test::TestApplication;

namespace {

// A trace line "| file | function | line | message..." whose message begins with `message`.
bool hasTrace(const std::string& text, const std::string& file, const std::string& function,
              const std::string& message) {
    std::istringstream lines(text);
    const std::string prefix = "| " + file + " | " + function + " | ";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // The line number has no fixed width, so its end is searched for. In "| node.cpp | f | 42
        // | start x" the separator after 42 is found and the message begins 3 characters on.
        size_t afterLine = line.find(" | ", prefix.size());
        if (afterLine != std::string::npos && line.compare(afterLine + 3, message.size(), message) == 0) return true;
    }
    return false;
}

// Drops a call equal to the one just before it, so the number of repeated polls does not matter
// while the order does: a, a, b, a becomes a, b, a.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& calls) {
    std::vector<std::string> result;
    for (const std::string& call : calls)
        if (result.empty() || result.back() != call) result.push_back(call);
    return result;
}

TEST(NodeLifecycle, RunsUntilStoppedFromAnotherThread) {
    bool systemDeleted = false;
    // Points the host's static flag at a local variable; it is set back to null at the end so that
    // later systems do not write to it.
    vantrel_host::SimulatedSystem::destructionFlag = &systemDeleted;
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig("", R"("hw-interface": {})")});
    EXPECT_EQ(node, application.node);
    EXPECT_EQ(node, gNode);
    ASSERT_TRUE(nmos_node_finish_config(node));
    {
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        EXPECT_TRUE(running.stop());
    }
    EXPECT_TRUE(node->isRunning());  // never reset
    // The clock state is read at start.
    std::vector<std::string> expected = {
        "configureHardwareInterface", "start", "getNetworkInterfaces", "getPtpClockInfo", "stop", "wait"};
    // Read before the destroy, which deletes the system along with the node.
    EXPECT_EQ(expected, withoutRepeats(application.system->calls()));
    nmos_node_destroy(node);
    EXPECT_TRUE(systemDeleted);
    vantrel_host::SimulatedSystem::destructionFlag = nullptr;
}

TEST(NodeLifecycle, NodeThreadTracesItsStartAndEnd) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // In place before the node starts, or the first trace lines would be missed.
    LogCapture log(vantrel::logger::debug);
    {
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        EXPECT_TRUE(running.stop());
    }
    const std::string text = log.text();
    EXPECT_TRUE(hasTrace(text, "node_lifecycle.cpp", "node_thread", "start ")) << text;
    EXPECT_TRUE(hasTrace(text, "node_lifecycle.cpp", "node_thread", "end")) << text;
    EXPECT_TRUE(hasTrace(text, "node_lifecycle.cpp", "nmos_node_stop", "start ")) << text;
    EXPECT_TRUE(hasTrace(text, "node_lifecycle.cpp", "nmos_node_start", "end")) << text;
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, PtpDomainIsSentOnlyWhenANumber) {
    struct Case {
        const char* member;
        int calls;
    } cases[] = {{"", 0}, {R"("ptp_domain_number": "3")", 0}, {R"("ptp_domain_number": 3)", 1}};
    // A quoted "3" counts as no number and is not sent. The count is read as soon as the node
    // runs, so the host must have been told by then.
    for (const Case& c : cases) {
        TestApplication application;
        Node* node = vantrel_test::createNode(application, {nodeConfig(c.member)});
        ASSERT_TRUE(nmos_node_finish_config(node));
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        EXPECT_EQ(c.calls, application.system->callCount("setPtpDomain")) << c.member;
        if (c.calls > 0) {
            EXPECT_EQ(3, application.system->ptpDomains()[0].domain);
            EXPECT_EQ(-1, application.system->ptpDomains()[0].reserved);
        }
        running.stop();
        nmos_node_destroy(node);
    }
}

TEST(NodeLifecycle, MulticastInterfaceDefaultsToThePrimaryInterface) {
    // An absent or null name is replaced by "lo", the primary interface here, while an empty
    // string is taken as a choice and kept.
    struct Case {
        const char* dnsSd;
        const char* expected;  // null: no "dns-sd" object at all
    } cases[] = {{R"("dns-sd": {})", "lo"},
                 {R"("dns-sd": {"mcast_if_name": null})", "lo"},
                 {R"("dns-sd": {"mcast_if_name": ""})", ""},
                 {R"("dns-sd": {"mcast_if_name": "eth7"})", "eth7"},
                 {"", nullptr}};
    for (const Case& c : cases) {
        TestApplication application;
        Node* node = vantrel_test::createNode(application, {nodeConfig("", c.dnsSd)});
        ASSERT_TRUE(nmos_node_finish_config(node));
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        running.stop();
        // The default ends up in the node's own configuration, which is what is read here; a
        // missing "dns-sd" object is not added for it.
        const cJSON* dnsSd = cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "dns-sd");
        if (c.expected) {
            // The "?" fallback keeps a missing name apart from the empty one that the third row
            // expects.
            EXPECT_STREQ(c.expected, vtl_json_get_str(dnsSd, "mcast_if_name", "?")) << c.dnsSd;
        } else {
            EXPECT_EQ(nullptr, dnsSd);
        }
        nmos_node_destroy(node);
    }
}

TEST(NodeLifecycle, FailedHostRoutesFailTheStart) {
    TestApplication application;
    application.addRoutesResult = false;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    LogCapture log(vantrel::logger::error);
    // Called on the test's own thread, which works because a start that fails returns instead of
    // entering the loop.
    EXPECT_FALSE(nmos_node_start(node));
    EXPECT_TRUE(log.contains("Error adding routes for application\n"));
    EXPECT_FALSE(node->isRunning());
    // Stop and wait are valid after a failed start and still reach the host, once each.
    nmos_node_stop(node);
    nmos_node_wait(node);
    EXPECT_EQ(1, application.system->callCount("stop"));
    EXPECT_EQ(1, application.system->callCount("wait"));
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, ServerThatCannotBindFailsTheStart) {
    TestApplication application;
    application.interfaces = {{"eth0", "192.0.2.1", "00-11-22-33-44-55"}};  // not an address of this host
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    LogCapture log(vantrel::logger::error);
    EXPECT_FALSE(nmos_node_start(node));
    // Two messages are expected, one for the socket and one for the server that needed it, and no
    // server object is left behind.
    EXPECT_TRUE(log.contains("Error binding HTTP server socket\n")) << log.text();
    EXPECT_TRUE(log.contains("Error creating HTTP server\n")) << log.text();
    EXPECT_FALSE(node->isRunning());
    EXPECT_EQ(nullptr, node->httpServer());
    nmos_node_stop(node);
    nmos_node_wait(node);
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, StopBeforeStartOnlyStopsTheHost) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    // The configuration is not even finished here, so stop and wait must not count on anything
    // that set-up or start creates.
    nmos_node_stop(node);
    nmos_node_wait(node);
    EXPECT_EQ((std::vector<std::string>{"stop", "wait"}), application.system->calls());
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, DestroyAfterFailedSetupCopes) {
    TestApplication application;
    // An empty "node" object makes the set-up fail; the calls after it must cope with a node in
    // that state, and the destroy must clear gNode.
    Node* node = vantrel_test::createNode(application, {R"({"node": {}})"});
    EXPECT_FALSE(nmos_node_finish_config(node));
    nmos_node_stop(node);
    nmos_node_wait(node);
    nmos_node_destroy(node);
    EXPECT_EQ(nullptr, gNode);
}

TEST(NodeLifecycle, HostNotificationsWhileTheNodeIsDestroyedAreDropped) {
    TestApplication application;
    std::atomic<bool> reporting{true};
    std::thread reporter;
    auto report = [](System& system) {
        system.notificationHandler(std::make_unique<System::Notification>(System::Notification::TypeClockChanged));
    };
    // The host side reports until its system object goes, and once more as it goes.
    application.onSystemDestroyed = [&](System& system) {
        // The flag has to fall before the join, or the reporter would loop for ever. The report
        // that follows the join comes from the destroying thread itself, while the node is going.
        reporting = false;
        reporter.join();
        report(system);
    };
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // Taken now because the reporter goes on during the destroy and must not read the pointer from
    // a node that is going.
    System* system = node->system;
    // The test waits for 100 of these, which shows that the reporter is well into its loop, so
    // stop, wait and destroy run against live notifications.
    std::atomic<int> reports{0};
    reporter = std::thread([&, system] {
        while (reporting) {
            report(*system);
            ++reports;
        }
    });
    // The node goes while the host reports.
    EXPECT_TRUE(vantrel_test::waitUntil([&] { return reports >= 100; }, std::chrono::seconds(10)));
    nmos_node_stop(node);
    nmos_node_wait(node);
    nmos_node_destroy(node);
    // Shows that onSystemDestroyed ran and joined the thread; a std::thread still joinable when
    // destroyed ends the program.
    EXPECT_FALSE(reporter.joinable());
}

// A host whose clock call throws once told to.
class ThrowingClockSystem : public vantrel_host::SimulatedSystem {
public:
    bool getPtpClockInfo(GetPtpClockInfo& request) override {
        if (throwing) throw std::runtime_error("clock unreachable");
        return SimulatedSystem::getPtpClockInfo(request);
    }
    // Atomic because the test thread sets it while the node thread may be in the clock call.
    std::atomic<bool> throwing{false};
};

class ThrowingClockApplication : public TestApplication {
public:
    System* createSystem() override {
        clock = new ThrowingClockSystem;
        // A single loopback interface, so the node has an address that its HTTP server can bind.
        clock->setNetworkInterfaces({"lo"}, {{"lo", {"host", "127.0.0.1", "00-00-00-00-00-00"}}}, 1);
        system = clock;
        return clock;
    }
    ThrowingClockSystem* clock = nullptr;  // owned by the node
};

// The host call throws inside the node's handling of its notifications: the
// notifications after it are still handled and the node's loop goes on.
TEST(NodeLifecycle, HostCallThatThrowsInANotificationLeavesTheLoopWorking) {
    ThrowingClockApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    {
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        LogCapture log(vantrel::logger::error);
        // Switched on after the node runs, because the start reads the clock as well and is not
        // what is tested here.
        application.clock->throwing = true;
        // Queued together, so that one pass of the node thread handles both.
        vantrel_test::runOnNodeThread(node, [&] {
            node->system->notificationHandler(
                std::make_unique<System::Notification>(System::Notification::TypeClockChanged));
            // No sender has this id, so the error naming it is the visible sign that the second
            // notification was handled after the first one threw.
            node->system->notificationHandler(std::make_unique<System::FormatChangedNotification>("tx-none"));
        });
        ASSERT_TRUE(
            vantrel_test::waitUntil([&] { return log.contains("resourceId: tx-none"); }, std::chrono::seconds(10)))
            << log.text();
        EXPECT_TRUE(log.contains("clock unreachable\n")) << log.text();
        EXPECT_TRUE(log.contains("No sender resource found with resourceId: tx-none\n")) << log.text();
        // The closure runs on the node thread, so a true value shows that the loop survived the
        // exception and still takes work.
        bool ran = false;
        vantrel_test::runOnNodeThread(node, [&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(running.stop());
    }
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, StopDuringStartDoesNotLeaveStartInItsLoop) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // The stop arrives from another thread while start is between its steps.
    application.onAddRoutes = [node] { std::thread([node] { nmos_node_stop(node); }).join(); };
    // The hook joins its thread, so the stop has returned before start gets past adding the
    // routes. Start must see that and return, with true, instead of running a loop that nobody
    // would stop again.
    std::thread starter([node] { EXPECT_TRUE(nmos_node_start(node)); });
    starter.join();  // hangs here if start entered its loop
    nmos_node_wait(node);
    nmos_node_destroy(node);
}

TEST(NodeLifecycle, UuidTableIsSavedAtStartAndKeptAcrossRestarts) {
    std::string first;
    // The second run gets a fresh application and node but the same file, so an equal text means
    // that the ids were loaded and not made anew.
    for (int run = 0; run < 2; ++run) {
        TestApplication application;
        Node* node = vantrel_test::createNode(application, {nodeConfig()}, "/tmp/uuids.json");
        ASSERT_TRUE(nmos_node_finish_config(node));
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        running.stop();
        std::string saved = vantrel_test::readFile("/tmp/uuids.json");
        cJSON* table = vtl_json_create_from_buffer(saved.c_str());
        EXPECT_TRUE(vantrel_test::isUuidText(vtl_json_get_str(table, "node", ""))) << saved;
        vtl_json_delete(table);
        if (run == 0) first = saved;
        // Trivial in the first run, which has just set `first`; the second run makes the real
        // comparison.
        EXPECT_EQ(first, saved);
        nmos_node_destroy(node);
    }
}

// A table that cannot be saved is reported with the cause; the node still runs.
TEST(NodeLifecycle, UnsavableUuidTableIsReportedWithItsCause) {
    TestApplication application;
    // The missing directory makes the save fail with ENOENT, whose text is the cause expected in
    // the log.
    Node* node = vantrel_test::createNode(application, {nodeConfig()}, "/tmp/no-such-directory/uuids.json");
    ASSERT_TRUE(nmos_node_finish_config(node));
    LogCapture log(vantrel::logger::error);
    {
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        EXPECT_TRUE(running.stop());
    }
    EXPECT_TRUE(log.contains("Error saving uuid table /tmp/no-such-directory/uuids.json: No such file or directory\n"))
        << log.text();
    nmos_node_destroy(node);
}

}  // namespace
