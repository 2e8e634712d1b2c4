#include "http_server/http_handover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <new>

#include <event2/event.h>

#include "http_server/http_server_internal.h"
#include "util/log.h"

namespace {

// How long one wake may run steps before the loop's other events get their turn.
constexpr std::chrono::microseconds kTurn{1000};
const timeval kNow{0, 0};

// Goes on with the batch in the loop's next turn, after the timers due by now:
// with the loop's cached time brought up to now, the ones that fell due while
// this batch ran come first.
void goOnLater(event* goOn) {
    event_base_update_cache_time(event_get_base(goOn));
    event_add(goOn, &kNow);
}

}  // namespace

void Handover::close() {
    if (wakeEvent) event_free(wakeEvent);
    wakeEvent = nullptr;
    if (goOnEvent) event_free(goOnEvent);
    goOnEvent = nullptr;
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
}

// Edge-triggered: every write of the eventfd wakes the loop once, so its
// counter is never read back (a read per wake saved; it cannot fill up in any
// run of a process, at 2^64 - 2 writes).
bool Handover::open(event_base* base) {
    if (!base) return false;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return false;
    wakeEvent = event_new(base, wakeFd, EV_READ | EV_PERSIST | EV_ET, onWake, this);
    goOnEvent = evtimer_new(base, onWake, this);
    return wakeEvent && goOnEvent && event_add(wakeEvent, nullptr) == 0;
}

void Handover::post(Client* client, Step step) {
    bool wake;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(Item{client, step});
        wake = !woken;
        woken = true;
    } catch (const std::bad_alloc&) {
        // The client stays parked until http_server_wait frees it.
        VTL_ERROR("Error queueing HTTP client %d\n", client->fd);
        return;
    }
    if (wake) {
        const uint64_t one = 1;
        ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;  // fails only when the counter is full: the loop is due anyway
    }
}

bool Handover::runTaken(std::chrono::steady_clock::time_point begin) {
    while (next < taken.size()) {
        const Item item = taken[next++];
        item.step(item.client);
        if (next < taken.size() && std::chrono::steady_clock::now() - begin >= kTurn) return false;
    }
    taken.clear();
    next = 0;
    return true;
}

// Takes what has been posted as the next batch; false when nothing has, and
// the next post then wakes the loop again.
bool Handover::takeQueued() {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) {
        woken = false;
        return false;
    }
    taken.swap(queue);
    return true;
}

// A batch that yielded goes on first, then what was posted by then. What is
// posted while they run waits for the loop's other events, so that a stream
// of hand-overs cannot keep the loop from its sockets; and steps that take
// long yield between them, so that they cannot keep the loop from its timers.
void Handover::onWake(int, short, void* arg) noexcept {
    auto* self = static_cast<Handover*>(arg);
    const auto begin = std::chrono::steady_clock::now();
    if (!self->runTaken(begin)) return goOnLater(self->goOnEvent);
    if (!self->takeQueued()) return;
    if (!self->runTaken(begin)) return goOnLater(self->goOnEvent);
    if (!self->takeQueued()) return;
    if (std::chrono::steady_clock::now() - begin >= kTurn)
        goOnLater(self->goOnEvent);
    else
        event_active(self->wakeEvent, EV_READ, 1);
}
