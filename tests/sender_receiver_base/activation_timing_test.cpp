// When scheduled activations fire, measured on the monotonic clock against a
// TAI clock that the test holds still: never before the requested time, and
// not much after it. Labelled "timing": scripts/test also runs these in a
// Release build, where the loop runs fast enough to show a timer firing early.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/json_text.h"
#include "test_endpoint.h"

namespace {

using vantrel::nmos::ActivationMode;
using vantrel_test::EndpointTest;
using vantrel_test::TestEndpoint;
using Clock = std::chrono::steady_clock;

long long microsecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

std::string scheduled(const char* mode, const char* requestedTime) {
    return std::string(R"({"master_enable": true, "activation": {"mode": ")") + mode + R"(", "requested_time": ")" +
           requestedTime + "\"}}";
}

// True when the PATCH was accepted with a scheduled activation.
bool patchScheduled(TestEndpoint& endpoint, const std::string& body) {
    vantrel_test::Json request = vantrel_test::parse(body.c_str());
    const vantrel::nmos::PatchStagedResult result = endpoint.patchStaged(request.get(), true);
    return result.text && endpoint.pendingActivation != ActivationMode::None;
}

// Lateness allowed: the loop's wake-up on a loaded machine, far below the
// gaps between the cases' delays.
constexpr long long kWakeUpUs = 50000;

struct FiringCase {
    const char* name;
    const char* mode;
    const char* requestedTime;  // the clock stands at 1000:0
    int delayMs;
};

void PrintTo(const FiringCase& c, std::ostream* out) { *out << c.name; }

const FiringCase kFirings[] = {
    {"relative", "activate_scheduled_relative", "0:300000000", 300},
    {"absolute", "activate_scheduled_absolute", "1000:250000000", 250},
    {"relative_nanoseconds_past_a_second", "activate_scheduled_relative", "0:1200000000", 1200},
    {"absolute_in_the_past", "activate_scheduled_absolute", "999:0", 0},
};

class ActivationFiring : public EndpointTest, public ::testing::WithParamInterface<FiringCase> {};

TEST_P(ActivationFiring, FiresAtTheRequestedTime) {
    const FiringCase& c = GetParam();
    host().setTaiTime({1000, 0});
    TestEndpoint& endpoint = sender();
    // The delay counts from the clock reading at the start of the PATCH, so the
    // PATCH's own run time and the loop's wake-up are the only lateness allowed.
    const Clock::time_point patchedAt = Clock::now();
    ASSERT_TRUE(patchScheduled(endpoint, scheduled(c.mode, c.requestedTime)));
    const Clock::time_point patchReturned = Clock::now();
    ASSERT_TRUE(runUntil([&] { return endpoint.activations > 0; })) << "the activation timer did not fire";
    ASSERT_EQ(1, endpoint.activations);
    const long long firedAfter = microsecondsBetween(patchedAt, endpoint.activatedAt);
    RecordProperty("fired_after_us", std::to_string(firedAfter));
    EXPECT_GE(firedAfter, c.delayMs * 1000LL) << "fired early";
    EXPECT_LE(firedAfter, c.delayMs * 1000LL + microsecondsBetween(patchedAt, patchReturned) + kWakeUpUs);
    EXPECT_EQ(ActivationMode::None, endpoint.pendingActivation);
}

INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, ActivationFiring, ::testing::ValuesIn(kFirings),
                         [](const auto& info) { return std::string(info.param.name); });

// A PATCH is handled in a callback of the node's loop, late in its turn:
// libevent counts a time-out from the time it cached when the turn began.
TEST_F(EndpointTest, AnActivationScheduledLateInALoopTurnWaitsItsWholeDelay) {
    host().setTaiTime({1000, 0});
    TestEndpoint& endpoint = sender();
    struct Turn {
        TestEndpoint* endpoint;
        Clock::time_point patchedAt;
        bool scheduled = false;
    } turn{&endpoint, {}, false};
    const timeval now{0, 0};
    ASSERT_EQ(0, event_base_once(
                     node()->eventBase, -1, EV_TIMEOUT,
                     [](evutil_socket_t, short, void* argument) {
                         auto* turn = static_cast<Turn*>(argument);
                         // Earlier work of this turn (other requests, a slow host) takes 40 ms.
                         const Clock::time_point busyUntil = Clock::now() + std::chrono::milliseconds(40);
                         while (Clock::now() < busyUntil) {
                         }
                         turn->patchedAt = Clock::now();
                         turn->scheduled =
                             patchScheduled(*turn->endpoint, scheduled("activate_scheduled_relative", "0:100000000"));
                     },
                     &turn, &now));
    ASSERT_TRUE(runUntil([&] { return endpoint.activations > 0; })) << "the activation timer did not fire";
    ASSERT_TRUE(turn.scheduled);
    const long long firedAfter = microsecondsBetween(turn.patchedAt, endpoint.activatedAt);
    EXPECT_GE(firedAfter, 100000) << "fired early";
    EXPECT_LE(firedAfter, 100000 + kWakeUpUs);
}

}  // namespace
