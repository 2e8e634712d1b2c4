// Host notifications: host threads only queue them and arm the node's event;
// the node thread handles the whole queue at once. The clock state is also
// read once at start, so that the clocks agree with the transport files even
// for a host that never reports a change.
#include <event2/event.h>

#include <exception>

#include "node/node_private.h"
#include "sender/sender.h"
#include "source/source.h"
#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {
namespace nmos {

void applyHostClockState(Node* node) {
    System::GetPtpClockInfo info;
    node->system->getPtpClockInfo(info);
    const std::optional<System::GetPtpClockInfo>& applied = node->impl->appliedClockState;
    if (applied && applied->domain == info.domain && applied->locked == info.locked &&
        applied->clockIdentity == info.clockIdentity)
        return;
    node->impl->appliedClockState = info;
    node->updateClockResource(info.clockIdentity.empty() ? "00-00-00-00-00-00-00-00" : info.clockIdentity, info.locked);
    for (Source* source : node->sources()) source->updateClockResource(info.locked);
    // Their transport files name the clock.
    for (Sender* sender : node->senders()) sender->updateRegistration(false);
}

namespace {

void handleNotification(Node* node, const System::Notification& notification) {
    switch (notification.type) {
        case System::Notification::TypeFormatChanged: {
            auto* formatChanged = dynamic_cast<const System::FormatChangedNotification*>(&notification);
            if (!formatChanged) {
                VTL_ERROR("Error casting to FormatChangedNotification\n");
                return;
            }
            VTL_TRACE_AS("processNotifications", "Notification::TypeFormatChanged id: %s\n", formatChanged->id.c_str());
            senderFormatChanged(node, formatChanged->id);
            return;
        }
        case System::Notification::TypeClockChanged:
            applyHostClockState(node);
            return;
    }
}

}  // namespace

void installNotificationHook(Node* node) {
    if (!node->impl->notificationGate) node->impl->notificationGate = std::make_shared<NotificationGate>();
    // The handler captures this shared pointer by value, so the gate lives as long as the handler
    // does, even once the node has dropped its own reference.
    std::shared_ptr<NotificationGate> gate = node->impl->notificationGate;
    gate->node = node;
    node->system->notificationHandler = [gate](std::unique_ptr<System::Notification> notification) {
        // Held for the whole call: a detach on another thread waits until this call is done, so
        // `impl` stays valid down to event_add.
        std::lock_guard<std::mutex> open(gate->mutex);
        if (!gate->node) return;  // the node is being destroyed: nobody is left to handle it
        NodePrivate* impl = gate->node->impl;
        {
            std::lock_guard<std::mutex> lock(impl->notificationMutex);
            impl->pendingNotifications.push_back(std::move(notification));
        }
        // A zero timeout makes the event due at once in the event loop. Adding it again while
        // pending only reschedules it, so several notifications may share one run of
        // processNotifications.
        static const timeval kNow{0, 0};
        event_add(impl->notificationEvent, &kNow);
    };
}

void detachNotificationHook(Node* node) {
    if (!node->impl->notificationGate) return;
    std::lock_guard<std::mutex> lock(node->impl->notificationGate->mutex);
    node->impl->notificationGate->node = nullptr;
}

void processNotifications(int, short, void* arg) noexcept {
    VTL_ASSERT_NODE_THREAD();
    Node* node = static_cast<Node*>(arg);
    std::list<std::unique_ptr<System::Notification>> pending;
    {
        std::lock_guard<std::mutex> lock(node->impl->notificationMutex);
        pending.swap(node->impl->pendingNotifications);
    }
    for (const std::unique_ptr<System::Notification>& notification : pending) {
        // Nothing may unwind into libevent; what the host throws ends the
        // handling of its notification only.
        try {
            handleNotification(node, *notification);
        } catch (const std::exception& error) {
            VTL_ERROR("Host notification failed: %s\n", error.what());
        } catch (...) {
            VTL_ERROR("Host notification failed\n");
        }
    }
}

}  // namespace nmos
}  // namespace vantrel
