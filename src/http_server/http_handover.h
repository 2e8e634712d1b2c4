// The one way a client crosses to a loop: a queue of (client, step) pairs in
// front of one libevent loop, filled from any thread and drained on that loop.
// Posting takes a mutex only for the push; the loop is woken through an
// eventfd, written only when the loop has emptied the queue since the last
// write (so a busy loop is not woken again), and never with the mutex held
// (so the woken loop does not wait for the poster's lock). A wake runs what
// was queued by then, but yields to the loop's other events (its timers
// among them) once it has run for a millisecond. The queued step owns the
// client from the post on.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

struct Client;
struct event;
struct event_base;

class Handover {
public:
    using Step = void (*)(Client* client);

    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() { close(); }

    // Sets the hand-over up on the loop of `base`; false when no descriptor
    // or event can be had.
    bool open(event_base* base);
    // Frees the event and the descriptor, before the event base goes. The
    // loop must no longer run; queued clients are not touched.
    void close();
    // Any thread: `step` runs with `client` on the loop, after everything
    // posted before it. A loop that has stopped never runs it (such a client
    // is freed by http_server_wait).
    void post(Client* client, Step step);

private:
    struct Item {
        Client* client;
        Step step;
    };

    static void onWake(int fd, short what, void* arg) noexcept;
    // Runs the batch from `next` on; false when it yielded before its end,
    // its turn (begun at `begin`) being over.
    bool runTaken(std::chrono::steady_clock::time_point begin);
    bool takeQueued();

    std::mutex mutex;
    std::vector<Item> queue;     // guarded by mutex
    bool woken = false;          // guarded by mutex: a wake is on its way and the loop will drain
    std::vector<Item> taken;     // the loop's: the batch being run
    size_t next = 0;             // the loop's: the first item of `taken` still to run
    int wakeFd = -1;             // owned eventfd
    event* wakeEvent = nullptr;  // owned
    event* goOnEvent = nullptr;  // owned: a timer due at once, to go on with a batch that yielded
};
