#include "http_server/http_handover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include <event2/event.h>

#include "http_server/http_server_internal.h"
#include "util/log.h"

void Handover::close() {
    if (wakeEvent) event_free(wakeEvent);
    wakeEvent = nullptr;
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
    return wakeEvent && event_add(wakeEvent, nullptr) == 0;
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

// One batch per wake: what is posted while it runs comes after the loop's
// other events, so that a stream of hand-overs cannot keep the loop from its
// sockets.
void Handover::onWake(int, short, void* arg) noexcept {
    auto* self = static_cast<Handover*>(arg);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->queue.empty()) {
            self->woken = false;
            return;
        }
        self->taken.swap(self->queue);
    }
    for (const Item& item : self->taken) item.step(item.client);
    self->taken.clear();
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->queue.empty()) {
            self->woken = false;
            return;
        }
    }
    event_active(self->wakeEvent, EV_READ, 1);
}
