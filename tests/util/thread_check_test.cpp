// The debug-build thread checks: work on a thread that does not own it (the
// node thread, a discovery loop, the HTTP server thread, the application loop
// of route handlers) stops the process with a message naming the thread it
// belongs to; the owner, and anyone while nobody owns it, pass.
#include <gtest/gtest.h>

#include <thread>

#include "http_server/http_server_internal.h"
#include "service_discovery/avahi/avahi_loop_internal.h"
#include "util/thread_check.h"

namespace {

using vantrel::ThreadOwner;

// Claims `owner` on a thread that has ended by the time this returns.
void claimElsewhere(ThreadOwner& owner) {
    std::thread other([&owner] { owner.claim(); });
    other.join();
}

class ThreadCheck : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef NDEBUG
        GTEST_SKIP() << "the checks are compiled out";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(ThreadCheck, OwnerAndUnownedPass) {
    ThreadOwner owner;
    EXPECT_TRUE(owner.heldHereOrFree()) << "nobody owns it";
    owner.claim();
    EXPECT_TRUE(owner.heldHereOrFree()) << "the caller owns it";
    claimElsewhere(owner);
    EXPECT_FALSE(owner.heldHereOrFree());
    owner.release();
    EXPECT_TRUE(owner.heldHereOrFree()) << "released";
}

TEST_F(ThreadCheck, NodeThreadWorkElsewhereStops) {
    EXPECT_DEATH(
        {
            claimElsewhere(vantrel::nodeThread());
            VTL_ASSERT_NODE_THREAD();
        },
        "runs on thread [0-9]+, not on the node thread");
}

TEST_F(ThreadCheck, LoopTimerArmedOffItsLoopStops) {
    EXPECT_DEATH(
        {
            vantrel::PollLoop loop;
            vantrel::LoopTimer timer(loop, [] {});
            timer.armIn(0);
        },
        "armIn runs on thread [0-9]+, not on its loop's thread");
    // The thread that takes an ended loop over may.
    vantrel::PollLoop loop;
    ASSERT_TRUE(loop.valid());
    vantrel::LoopTimer timer(loop, [] {});
    loop.shutDown([&timer] {
        timer.armIn(1000);
        timer.free();
    });
}

TEST_F(ThreadCheck, ServerCallbacksElsewhereStop) {
    EXPECT_DEATH(
        {
            HttpServer server;
            claimElsewhere(server.serverThread);
            onTrimDue(-1, 0, &server);
        },
        "onTrimDue runs on thread [0-9]+, not on the server thread");
    // A route handler runs on the thread of the application loop the server was given.
    EXPECT_DEATH(
        {
            ThreadOwner application;
            HttpServer server;
            server.config.applicationThread = &application;
            claimElsewhere(application);
            Client client(&server, -1);
            generateResponse(&client);
        },
        "generateResponse runs on thread [0-9]+, not on the application loop's thread");
}

}  // namespace
