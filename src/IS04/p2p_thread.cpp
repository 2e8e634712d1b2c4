// The peer view: the monitored node service type, the scans of the peer loop
// (read what is new or changed, expire what is gone, tell the host), and the
// host's look-up of one peer.
//
// The discovery thread hands deliveries over through mDiscoveredServices and a
// zero time-out; a scan holds mMutex only to take them, to store one record and
// for the expiry pass, never across an HTTP call or the host's call.
#include <event2/event.h>

#include <exception>
#include <set>
#include <utility>

#include "IS04/is04_internal.h"
#include "IS04/is04_versions.h"
#include "IS04/peer_reader_internal.h"
#include "node/node.h"
#include "util/log.h"
#include "util/thread_id.h"

using vantrel::kNodeServiceType;
using vantrel::runNodeHandler;
using vantrel::ServiceInfo;
using vantrel::nmos::Node;
using vantrel::nmos::System;

namespace {

// Scans in a row without a peer after which it is forgotten.
constexpr int kMaxMissedScans = 4;
const timeval kAtOnce{0, 0};

void on_p2p_update(Node* node);

void onP2pUpdateEvent(evutil_socket_t, short, void* node) { runNodeHandler(node, on_p2p_update, "on_p2p_update"); }

bool isOwnAddress(const Node* node, const std::string& address) {
    return address == "127.0.0.1" || node->interfaceIps.count(address) != 0;
}

// One scan of the services delivered since the last one.
void on_p2p_update(Node* node) {
    VTL_TRACE("start %d\n", vantrel::nmos::currentThreadId());
    P2pThread& peers = node->is04->mP2pThread;
    std::vector<ServiceInfo> delivered;
    {
        std::lock_guard<std::mutex> lock(peers.mMutex);
        delivered.swap(peers.mDiscoveredServices);
    }
    bool anythingChanged = false;
    std::set<std::string> seen;
    for (const ServiceInfo& service : delivered) {
        if (isOwnAddress(node, service.address)) {
            VTL_LOG(0, "The IP address is same as self ip, skip it...\n");
            continue;
        }
        seen.insert(service.address);
        if (!service.changed) continue;
        System::NodeServiceInfo info;
        if (vantrel::readPeerNode(node, service, info)) {
            std::lock_guard<std::mutex> lock(peers.mMutex);
            peers.mNodeServices[service.address] = std::move(info);
        }
        anythingChanged = true;
    }
    // Stopping: the reads above gave up, and the host is not called any more.
    if (node->is04->mStopping) {
        VTL_TRACE("scan done\n");
        return;
    }

    System::PeerNodesChanged change;
    {
        std::lock_guard<std::mutex> lock(peers.mMutex);
        for (auto known = peers.mNodeServices.begin(); known != peers.mNodeServices.end();) {
            System::NodeServiceInfo& info = known->second;
            if (seen.count(known->first)) {
                info.missedCount = 0;
            } else if (++info.missedCount >= kMaxMissedScans) {
                VTL_TRACE("Peer node %s is gone\n", known->first.c_str());
                known = peers.mNodeServices.erase(known);
                anythingChanged = true;
                continue;
            }
            ++known;
        }
        if (anythingChanged) change.nodes = peers.mNodeServices;
    }
    if (anythingChanged) node->system->peerNodesChanged(change);
    VTL_TRACE("scan done\n");
}

}  // namespace

P2pThread::P2pThread(Node* node)
    : mEventBase(event_base_new()),
      mNode(node),
      mUpdateEvent(event_new(mEventBase.get(), -1, 0, onP2pUpdateEvent, node)) {}

namespace vantrel {

void peer_to_peer_thread(nmos::Node* node) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    try {
        service_discovery_monitor_service(
            node->serviceDiscovery, kNodeServiceType, gIS04SupportedVersions, {}, nullptr,
            [node](const std::vector<ServiceInfo>& services) { on_node_services_discovered(node, services); }, true);
    } catch (const std::exception& error) {
        VTL_ERROR("peer_to_peer_thread: %s\n", error.what());
    }
    event_base_loop(node->is04->mP2pThread.mEventBase.get(), EVLOOP_NO_EXIT_ON_EMPTY);
    VTL_TRACE("end\n");
}

void on_node_services_discovered(nmos::Node* node, const std::vector<ServiceInfo>& services) {
    P2pThread& peers = node->is04->mP2pThread;
    {
        std::lock_guard<std::mutex> lock(peers.mMutex);
        for (const ServiceInfo& service : services) {
            ServiceInfo copy = service;
            if (!peers.mNodeServices.count(copy.address)) copy.changed = true;
            bool held = false;
            // A node delivered once per version is read once, with the version
            // delivered first (the highest).
            for (ServiceInfo& pending : peers.mDiscoveredServices) {
                if (!(pending == copy)) continue;
                if (copy.changed) pending.changed = true;
                held = true;
                break;
            }
            if (!held) peers.mDiscoveredServices.push_back(std::move(copy));
        }
    }
    event_add(peers.mUpdateEvent.get(), &kAtOnce);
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
