// An Avahi simple-poll loop on a thread of its own, the work other threads hand
// to it, the loop's time-outs, its end and avahi-common's log hook. The
// discovery and advertiser threads each run one.
//
// The simple poll is not thread-safe: only the thread that runs the loop may
// make, arm or free its time-outs and watches. Other threads post work instead:
// it is queued under a mutex of its own and a non-blocking eventfd, watched by
// the loop, wakes the loop, which then runs the queued work in posting order.
// Work posted before the loop runs waits for it; work still queued when the
// loop has ended is run by whoever takes the loop's objects over (runPending),
// unless the owner closed the hand-off, after which work is dropped.
#pragma once

#include <avahi-common/simple-watch.h>
#include <avahi-common/watch.h>
#include <avahi-core/log.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class LoopHandoff {
public:
    // On the thread that owns the poll, before the loop runs. valid() tells
    // whether the wake-up descriptor and its watch could be made (never with
    // a null poll).
    explicit LoopHandoff(const AvahiPoll* poll);
    ~LoopHandoff();  // owner thread; queued work is dropped unrun
    LoopHandoff(const LoopHandoff&) = delete;
    LoopHandoff& operator=(const LoopHandoff&) = delete;

    bool valid() const { return watch != nullptr; }
    // Any thread. `work` runs later on the loop thread, after every item posted
    // before it; it is destroyed there too. Once the hand-off is closed, `work`
    // is dropped (destroyed on the calling thread) instead.
    void post(std::function<void()> work);
    // Owner thread: runs every queued item, also those queued meanwhile.
    void runPending();
    // Owner thread, once its loop has ended for good: runs what is queued and
    // drops all work posted from then on.
    void close();

private:
    static void onWakeUp(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self) noexcept;

    const AvahiPoll* poll;
    int fd = -1;
    AvahiWatch* watch = nullptr;
    std::mutex mutex;
    std::vector<std::function<void()>> pending;  // guarded by mutex
    bool closed = false;                         // guarded by mutex
};

// A simple poll, its hand-off and the thread that runs its loop. Made and
// freed on the owner's thread; the loop's objects (time-outs, watches, an
// avahi-core server) must be freed before this goes.
class PollLoop {
public:
    // No thread yet; valid() tells whether the poll and hand-off exist. Installs
    // the log hook.
    PollLoop();
    ~PollLoop();  // after join(): drops queued work unrun, frees the hand-off, then the poll
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    bool valid() const { return simplePoll && handoff.valid(); }
    // The calling thread runs this loop (or has taken it over, shutDown).
    bool onLoop() const;
    // Starts the thread: `body` runs there as the loop's owner and is expected
    // to run avahi_simple_poll_loop(poll()). Call once.
    void start(std::function<void()> body);
    // `work` runs on the loop: at once when called there, otherwise through the hand-off.
    void runOnLoop(std::function<void()> work);
    // Makes the loop quit (any thread; a quit before start ends the loop as soon as it runs).
    void quit();
    // Joins the thread when it was started.
    void join();
    // Ends the loop for good (owner thread, once): makes it quit and joins the
    // thread, then takes the loop's objects over on the calling thread: runs
    // the work still queued, then `freeLoopObjects`, which frees what is on
    // the poll (time-outs, watches, an avahi-core server) before the poll goes
    // with this object.
    void shutDown(const std::function<void()>& freeLoopObjects);

    AvahiSimplePoll* poll() const { return simplePoll.get(); }

private:
    struct PollFree {
        void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
    };
    std::unique_ptr<AvahiSimplePoll, PollFree> simplePoll;  // freed last

public:
    const AvahiPoll* const api;  // null when the poll could not be made
    LoopHandoff handoff;

private:
    std::thread thread;
};

// One time-out of a simple-poll loop. The Avahi time-out is made when first
// armed, so the object itself may be built on any thread; arming, disarming and
// freeing happen only on the loop thread (checked in debug builds).
class LoopTimer {
public:
    LoopTimer(const PollLoop& loop, std::function<void()> handler);
    ~LoopTimer();  // loop thread; frees the time-out
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void armIn(int64_t milliseconds);  // 0 or less: due at once; re-arming replaces the due time
    void disarm();
    void free();  // frees the time-out now (the poll is about to go)

private:
    static void onTimeout(AvahiTimeout* timeout, void* self) noexcept;

    const PollLoop& loop;
    std::function<void()> handler;
    AvahiTimeout* timeout = nullptr;
};

// avahi-common's log hook: avahi's messages at the logger's levels.
void avahiLogToLogger(AvahiLogLevel level, const char* text) noexcept;
// Installs avahiLogToLogger as avahi-common's process-wide log function, once
// (every PollLoop does so as it is made, before any server can log).
void installAvahiLogHook();

}  // namespace vantrel
