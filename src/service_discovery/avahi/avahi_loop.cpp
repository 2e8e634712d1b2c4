// A simple-poll loop's thread, the thread-safe hand-off into it, its
// time-outs, its end, and avahi-common's log hook.
#include "service_discovery/avahi/avahi_loop_internal.h"

#include <avahi-common/timeval.h>

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <mutex>

#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {

namespace {

thread_local const PollLoop* tLoopOwner = nullptr;

// Marks the calling thread as the owner of a loop while it lives: the loop's
// thread, or the thread that takes the loop's objects over once it has ended.
class LoopOwnerScope {
public:
    explicit LoopOwnerScope(const PollLoop* loop) : previous(tLoopOwner) { tLoopOwner = loop; }
    ~LoopOwnerScope() { tLoopOwner = previous; }
    LoopOwnerScope(const LoopOwnerScope&) = delete;
    LoopOwnerScope& operator=(const LoopOwnerScope&) = delete;

private:
    const PollLoop* previous;
};

}  // namespace

LoopHandoff::LoopHandoff(const AvahiPoll* poll) : poll(poll) {
    if (!poll) return;
    // Non-blocking: the loop reads it until it is empty and must never wait on it.
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;
    watch = poll->watch_new(poll, fd, AVAHI_WATCH_IN, onWakeUp, this);
}

LoopHandoff::~LoopHandoff() {
    if (watch) poll->watch_free(watch);
    if (fd >= 0) ::close(fd);
}

void LoopHandoff::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        pending.push_back(std::move(work));
    }
    // Fails only when the counter is near its limit, and then a wake-up is due anyway.
    const uint64_t one = 1;
    ssize_t written = fd >= 0 ? write(fd, &one, sizeof one) : -1;
    (void)written;
}

void LoopHandoff::runPending() {
    while (true) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            work.swap(pending);
        }
        if (work.empty()) return;
        for (std::function<void()>& item : work) item();
    }
}

void LoopHandoff::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    runPending();
}

void LoopHandoff::onWakeUp(AvahiWatch*, int fd, AvahiWatchEvent, void* self) noexcept {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
    try {
        static_cast<LoopHandoff*>(self)->runPending();
    } catch (const std::exception& error) {
        VTL_ERROR("loop work failed: %s\n", error.what());
    } catch (...) {
        VTL_ERROR("loop work failed\n");
    }
}

PollLoop::PollLoop()
    : simplePoll(avahi_simple_poll_new()),
      api(simplePoll ? avahi_simple_poll_get(simplePoll.get()) : nullptr),
      handoff(api) {
    installAvahiLogHook();
}

PollLoop::~PollLoop() = default;

bool PollLoop::onLoop() const { return tLoopOwner == this; }

void PollLoop::start(std::function<void()> body) {
    thread = std::thread([this, body = std::move(body)] {
        LoopOwnerScope owner(this);
        body();
    });
}

void PollLoop::runOnLoop(std::function<void()> work) {
    if (onLoop())
        work();
    else
        handoff.post(std::move(work));
}

void PollLoop::quit() {
    // Through the loop itself: the simple poll's quit flag is not safe to set
    // from another thread.
    AvahiSimplePoll* poll = simplePoll.get();
    runOnLoop([poll] { avahi_simple_poll_quit(poll); });
}

void PollLoop::join() {
    if (thread.joinable()) thread.join();
}

void PollLoop::shutDown(const std::function<void()>& freeLoopObjects) {
    quit();
    join();
    LoopOwnerScope owner(this);
    handoff.runPending();
    freeLoopObjects();
}

LoopTimer::LoopTimer(const PollLoop& loop, std::function<void()> handler) : loop(loop), handler(std::move(handler)) {}

LoopTimer::~LoopTimer() { free(); }

void LoopTimer::armIn(int64_t milliseconds) {
    VTL_ASSERT_THREAD(loop.onLoop(), "its loop's thread");
    const AvahiPoll* poll = loop.api;
    timeval due;
    gettimeofday(&due, nullptr);
    if (milliseconds > 0) {
        // avahi_elapse_time takes an unsigned millisecond count; add whole seconds first.
        due.tv_sec += static_cast<time_t>(milliseconds / 1000);
        avahi_timeval_add(&due, static_cast<AvahiUsec>(milliseconds % 1000) * 1000);
    }
    if (timeout)
        poll->timeout_update(timeout, &due);
    else
        timeout = poll->timeout_new(poll, &due, onTimeout, this);
}

void LoopTimer::disarm() {
    VTL_ASSERT_THREAD(loop.onLoop(), "its loop's thread");
    if (timeout) loop.api->timeout_update(timeout, nullptr);
}

void LoopTimer::free() {
    if (!timeout) return;
    VTL_ASSERT_THREAD(loop.onLoop(), "its loop's thread");
    loop.api->timeout_free(timeout);
    timeout = nullptr;
}

void LoopTimer::onTimeout(AvahiTimeout*, void* self) noexcept {
    auto* timer = static_cast<LoopTimer*>(self);  // the simple poll has disarmed the time-out
    try {
        // The handler may free the timer's owner (and the timer with it): the
        // simple poll defers freeing a time-out that is running.
        std::function<void()> handler = timer->handler;
        handler();
    } catch (const std::exception& error) {
        VTL_ERROR("loop handler failed: %s\n", error.what());
    } catch (...) {
        VTL_ERROR("loop handler failed\n");
    }
}

void avahiLogToLogger(AvahiLogLevel level, const char* text) noexcept {
    if (!text) return;
    switch (level) {
        case AVAHI_LOG_ERROR:
            VTL_LOG(3, "avahi: %s\n", text);
            return;
        case AVAHI_LOG_WARN:
            VTL_LOG(2, "avahi: %s\n", text);
            return;
        case AVAHI_LOG_NOTICE:
        case AVAHI_LOG_INFO:
        case AVAHI_LOG_DEBUG:
            VTL_LOG(1, "avahi: %s\n", text);
            return;
        case AVAHI_LOG_LEVEL_MAX:
            return;
    }
}

void installAvahiLogHook() {
    static std::once_flag installed;
    std::call_once(installed, [] { avahi_set_log_function(avahiLogToLogger); });
}

}  // namespace vantrel
