// A forced disable from a host thread while the node thread applies a PATCH:
// whichever comes first, the disable is never undone by a PATCH that read
// the staged document before it; and the node thread never reads the host's
// clock while it holds what such a disable waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/clock_sharing_host.h"
#include "support/json_text.h"
#include "test_endpoint.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel_test::EndpointTest;
using vantrel_test::parse;
using vantrel_test::TestEndpoint;

// A PATCH that leaves "master_enable" alone and takes a while: a transport
// file of a few thousand media sections to parse between reading and storing
// the staged document.
std::string slowPatch() {
    std::string sdp = "v=0\\no=- 1 1 IN IP4 10.0.0.1\\ns=many\\nt=0 0\\n";
    for (int i = 0; i < 500; ++i)
        sdp += "m=video 5004 RTP/AVP 96\\nc=IN IP4 239.1.1.1/32\\na=source-filter: incl IN IP4 239.1.1.1 10.0.0.1\\n";
    return R"({"transport_file": {"data": ")" + sdp + R"(", "type": "application/sdp"}})";
}

void enable(TestEndpoint& endpoint) {
    std::lock_guard<std::mutex> lock(endpoint.stagedMutex);
    vantrel::nmos::vtl_json_add_or_replace(endpoint.staged, "master_enable", cJSON_CreateBool(true));
}

bool stagedEnabled(TestEndpoint& endpoint) {
    std::lock_guard<std::mutex> lock(endpoint.stagedMutex);
    return vantrel::nmos::vtl_json_get_bool(endpoint.staged, "master_enable", 0) == 1;
}

TEST_F(EndpointTest, ForcedDisableDuringAPatchIsKept) {
    TestEndpoint& endpoint = receiver();
    endpoint.mediaType = vantrel::nmos::Resource::MediaType::Video;
    const std::string body = slowPatch();
    auto applyPatch = [&] {
        vantrel_test::Json request = vantrel_test::parse(body.c_str());
        ASSERT_NE(nullptr, endpoint.patchStaged(request.get(), true).text);
    };

    // How long a PATCH takes here; the disables below land across that time.
    const auto start = std::chrono::steady_clock::now();
    applyPatch();
    const auto patchTime = std::chrono::steady_clock::now() - start;

    const int rounds = 16;
    int kept = 0;
    for (int round = 0; round < rounds; ++round) {
        enable(endpoint);
        std::atomic<bool> go{false};
        std::thread hostThread([&] {
            while (!go) std::this_thread::yield();
            std::this_thread::sleep_for(patchTime * round / rounds);
            endpoint.forceDisable();
        });
        go = true;
        applyPatch();
        hostThread.join();
        if (!stagedEnabled(endpoint) && endpoint.subscription() == R"({"sender_id":null,"active":false})") ++kept;
    }
    EXPECT_EQ(rounds, kept) << "forced disables undone by a PATCH";
    EXPECT_EQ(rounds, host().callCount("deactivateResource"));
}

TEST_F(EndpointTest, HostClockIsReadWithNoLockAForcedChangeNeeds) {
    TestEndpoint& endpoint = sender();
    ASSERT_EQ(node(), gNode) << "the library reads the clock of gNode's host";
    auto patch = [&](const char* body) {
        vantrel_test::Json request = parse(body);
        ASSERT_NE(nullptr, endpoint.patchStaged(request.get(), true).text);
    };
    // An immediate activation runs within the PATCH; one scheduled in the
    // past waits for the node's loop.
    auto patchActivation = [&] { patch(R"({"master_enable": true, "activation": {"mode": "activate_immediate"}})"); };
    auto patchDueActivation = [&] {
        patch(
            R"({"master_enable": true, "activation": {"mode": "activate_scheduled_absolute", "requested_time": "0:0"}})");
    };
    struct Step {
        const char* name;
        std::function<void()> prepare;  // with the plain host
        std::function<void()> run;      // with the clock-sharing host
        std::function<void()> forcedChange;
    };
    const Step steps[] = {
        {"PATCH with an activation", [] {}, patchActivation, [&] { endpoint.forceDisable(); }},
        {"activation",
         [&] {
             patchDueActivation();
             endpoint.is04Active = false;
         },
         [&] { runDueEvents(); }, [&] { endpoint.forceEnable(); }},
        {"forced enable", [&] { endpoint.is04Active = false; }, [&] { endpoint.forceEnable(); },
         [&] { endpoint.forceDisable(); }},
    };
    for (const Step& step : steps) {
        step.prepare();
        // The clock is served by the thread that also forces the change.
        vantrel_test::ClockSharingHost clockHost(step.forcedChange);
        vantrel::nmos::System* own = node()->system;
        node()->system = &clockHost;
        step.run();
        clockHost.joinTaskThreads();
        node()->system = own;
        EXPECT_LT(0, clockHost.reads) << step.name;
        EXPECT_EQ(0, clockHost.blockedReads) << step.name << ": the host's clock was read under a lock";
    }
}

}  // namespace
