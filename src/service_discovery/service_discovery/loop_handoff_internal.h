// Work handed to an Avahi simple-poll loop from other threads, and the loop's
// time-outs.
//
// The simple poll is not thread-safe: only the thread that runs the loop may
// make, arm or free its time-outs and watches. Other threads post work instead:
// it is queued under a mutex of its own and a non-blocking eventfd, watched by
// the loop, wakes the loop, which then runs the queued work in posting order.
// Work posted before the loop runs waits for it; work still queued when the
// loop has ended is run by whoever takes the loop's objects over (runPending).
#pragma once

#include <avahi-common/watch.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vantrel {

class LoopHandoff {
public:
    // On the thread that owns the poll, before the loop runs. valid() tells
    // whether the wake-up descriptor and its watch could be made.
    explicit LoopHandoff(const AvahiPoll* poll);
    ~LoopHandoff();  // owner thread; queued work is dropped unrun
    LoopHandoff(const LoopHandoff&) = delete;
    LoopHandoff& operator=(const LoopHandoff&) = delete;

    bool valid() const { return watch != nullptr; }
    // Any thread. `work` runs later on the loop thread, after every item posted
    // before it; it is destroyed there too.
    void post(std::function<void()> work);
    // Owner thread: runs every queued item, also those queued meanwhile.
    void runPending();

private:
    static void onWakeUp(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self) noexcept;

    const AvahiPoll* poll;
    int fd = -1;
    AvahiWatch* watch = nullptr;
    std::mutex mutex;
    std::vector<std::function<void()>> pending;  // guarded by mutex
};

// One time-out of a simple-poll loop. The Avahi time-out is made when first
// armed, so the object itself may be built on any thread; arming, disarming and
// freeing happen only on the loop thread.
class LoopTimer {
public:
    LoopTimer(const AvahiPoll* poll, std::function<void()> handler);
    ~LoopTimer();  // loop thread; frees the time-out
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void armIn(int64_t milliseconds);  // 0 or less: due at once; re-arming replaces the due time
    void disarm();
    void free();  // frees the time-out now (the poll is about to go)

private:
    static void onTimeout(AvahiTimeout* timeout, void* self) noexcept;

    const AvahiPoll* poll;
    std::function<void()> handler;
    AvahiTimeout* timeout = nullptr;
};

}  // namespace vantrel
