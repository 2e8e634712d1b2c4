#include "http_server/http_request_budget.h"

#include "http_server/http_server_internal.h"

bool RequestBudget::grantBody(Client* client, size_t bytes) {
    if (client->waitingForBudget) return false;
    if (bytes <= kSmallBody) {
        grantedSmall += bytes;
        client->granted += bytes;
        return true;
    }
    // Nothing granted: the body is taken whatever its size, so that one body
    // alone is never held back.
    if (waiting.empty() && (granted == 0 || granted + bytes <= kBytes)) {
        granted += bytes;
        client->granted += bytes;
        client->grantedLarge = true;
        return true;
    }
    client->wanted = bytes;
    client->waitingForBudget = true;
    client->budgetPosition = waiting.insert(waiting.end(), client);
    return false;
}

void RequestBudget::setGranted(Client* client, size_t bytes) {
    size_t& lane = client->grantedLarge ? granted : grantedSmall;
    lane = lane - client->granted + bytes;
    client->granted = bytes;
    if (bytes == 0) client->grantedLarge = false;
    grantWaiting();
}

void RequestBudget::release(Client* client) {
    if (client->waitingForBudget) {
        waiting.erase(client->budgetPosition);
        client->waitingForBudget = false;
    }
    setHeld(client, 0);
    setGranted(client, 0);
}

void RequestBudget::grantWaiting() {
    while (!waiting.empty()) {
        Client* next = waiting.front();
        if (granted != 0 && granted + next->wanted > kBytes) return;
        waiting.pop_front();
        next->waitingForBudget = false;
        granted += next->wanted;
        next->granted += next->wanted;
        next->grantedLarge = true;
        resume(next);
    }
}

void RequestBudget::setHeld(Client* client, size_t bytes) {
    const size_t now = held.load(std::memory_order_relaxed) - client->held + bytes;
    client->held = bytes;
    held.store(now, std::memory_order_relaxed);
    if (now > peakHeld.load(std::memory_order_relaxed)) peakHeld.store(now, std::memory_order_relaxed);
}
