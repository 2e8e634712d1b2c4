// What the server holds of requests over all its connections: the bodies
// being read and the complete requests waiting for the application loop or on
// it. A body is read only once its size (the announced length; the cap for a
// chunked body) has been granted. Past the budget a connection waits, in the
// order it asked, reading nothing (its bytes stay in the kernel's socket
// buffer), until served requests give their share back; the first in line is
// always granted when nothing else is. A small body (a controller's ordinary
// request) is granted at once, outside that line: the connection table bounds
// what small bodies hold to kMaxClients × kSmallBody, so clients trickling
// large bodies never hold them back. Server thread only, but for the figures,
// which any thread may read.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>

struct Client;

class RequestBudget {
public:
    // Four bodies at the cap: enough to keep the application loop busy while
    // the next ones are read.
    static constexpr size_t kBytes = 4 * 1024 * 1024;
    // Bodies of at most this size are granted at once, outside kBytes.
    static constexpr size_t kSmallBody = 16 * 1024;

    using Resume = void (*)(Client* client);
    // `resume` is called for a waiting client once its body is granted.
    explicit RequestBudget(Resume resume) : resume(resume) {}

    // True when `bytes` are granted to `client` now: no one waits ahead of it
    // and they fit. Otherwise the client waits in line for them, and `resume`
    // tells it when they are granted.
    bool grantBody(Client* client, size_t bytes);
    // The client's grant becomes `bytes`, what its complete request holds
    // (never refused: the request has been read); a request without a large
    // body counts outside kBytes.
    void setGranted(Client* client, size_t bytes);
    // Takes back the client's grant and its place in line; then grants those
    // waiting, first in line first, while their bodies fit.
    void release(Client* client);

    // Bytes granted to large bodies (over kSmallBody) over all connections.
    size_t largeBytesGranted() const { return granted; }

    // What the client's request holds now (bytes read, and room taken for the
    // body); kept for the figures below, which the grants do not read.
    void setHeld(Client* client, size_t bytes);
    size_t heldBytes() const { return held.load(std::memory_order_relaxed); }
    // The most that connections held at once since the last reset.
    size_t peakHeldBytes() const { return peakHeld.load(std::memory_order_relaxed); }
    void resetPeak() { peakHeld.store(heldBytes(), std::memory_order_relaxed); }

private:
    void grantWaiting();

    Resume resume;
    size_t granted = 0;          // to large bodies, within kBytes
    size_t grantedSmall = 0;     // to requests without a large body
    std::list<Client*> waiting;  // in the order they asked
    std::atomic<size_t> held{0};
    std::atomic<size_t> peakHeld{0};
};
