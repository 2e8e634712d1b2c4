// libevent's set-up: its messages reach the logger as debug traces, and a loop
// blocked on another thread can be woken (which needs libevent's locking).
#include <event2/event.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/isolation.h"
#include "util/libevent_init.h"
#include "vantrel/logger/logger.h"

namespace {

TEST(LibeventInit, RoutesLibeventMessagesToDebugTraces) {
    vantrel::nmos::libevent_init();
    vantrel::logger::set_log_level(vantrel::logger::debug);
    ASSERT_TRUE(vantrel::logger::set_log_file("/tmp/libevent.log"));
    event_base_free(nullptr);  // libevent warns that there is no base to free
    vantrel::logger::set_log_file("");

    std::istringstream log(vantrel_test::readFile("/tmp/libevent.log"));
    std::string line, found;
    while (std::getline(log, line))
        if (line.find("no base to free") != std::string::npos) found = line;
    // file | function | line | libevent severity (2: warning) and the message
    const std::string head = "| libevent_init.cpp | onLibeventLog | ";
    ASSERT_EQ(0u, found.rfind(head, 0)) << "'" << found << "'";
    size_t digits = found.find_first_not_of("0123456789", head.size());
    EXPECT_GT(digits, head.size()) << "'" << found << "'";
    EXPECT_EQ(digits, found.find(" | 2 ", digits)) << "'" << found << "'";
    EXPECT_EQ(found.size() - std::strlen("no base to free"), found.rfind("no base to free")) << "'" << found << "'";
}

// Whether the thread `tid` of this process sits in epoll_wait (or epoll_pwait):
// the loop is then truly blocked and sees nothing that is not signalled to it.
bool blockedInEpoll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return false;  // "running", or no such file
#ifdef SYS_epoll_wait
    if (number == SYS_epoll_wait) return true;
#endif
    return number == SYS_epoll_pwait;
}

TEST(LibeventInit, LetsAnotherThreadStopABlockedLoop) {
    if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc to see where a thread waits";
    vantrel::nmos::libevent_init();
    event_base* base = event_base_new();
    ASSERT_NE(nullptr, base);

    std::promise<pid_t> started;
    std::packaged_task<int()> loop([base, &started] {
        started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        return event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    });
    std::future<int> done = loop.get_future();
    std::future<pid_t> startedTid = started.get_future();
    std::thread thread(std::move(loop));
    const pid_t tid = startedTid.get();

    // Bounded wait until the loop waits in the kernel with nothing armed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool blocked = false;
    while (!(blocked = blockedInEpoll(tid)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(blocked) << "the loop never blocked";

    // Only libevent's cross-thread notification, which its locking brings, can
    // wake the loop to see the exit now.
    event_base_loopexit(base, nullptr);
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        thread.detach();  // still blocked: left to the end of the process
        FAIL() << "the loop did not see the exit from another thread";
    }
    thread.join();
    EXPECT_EQ(0, done.get());
    event_base_free(base);
}

}  // namespace
