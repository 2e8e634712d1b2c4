// The peer view's thread and loop, and the host's look-up of one peer. No
// service type is watched yet, so no peer is ever known.
#include <event2/event.h>

#include "IS04/is04_internal.h"
#include "node/node.h"
#include "util/log.h"
#include "util/thread_id.h"

P2pThread::P2pThread(vantrel::nmos::Node* node) : mEventBase(event_base_new()), mNode(node) {}

namespace vantrel {

void peer_to_peer_thread(nmos::Node* node) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    event_base_loop(node->is04->mP2pThread.mEventBase.get(), EVLOOP_NO_EXIT_ON_EMPTY);
    VTL_TRACE("end\n");
}

bool is04_get_node_service_info(nmos::Node* node, const std::string& serviceAddress,
                                nmos::System::NodeServiceInfo& info) {
    if (!node->is04) return false;
    P2pThread& peers = node->is04->mP2pThread;
    std::lock_guard<std::mutex> lock(peers.mMutex);
    const auto found = peers.mNodeServices.find(serviceAddress);
    if (found == peers.mNodeServices.end()) return false;
    info = found->second;
    return true;
}

}  // namespace vantrel
