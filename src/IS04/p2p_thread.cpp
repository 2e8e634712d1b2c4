// The peer view: the monitored node service type, the scans of the peer loop
// (read what is new or changed, expire what is gone, tell the host), and the
// host's look-up of one peer.
//
// The discovery thread hands deliveries over through mDiscoveredServices and a
// zero time-out; a scan holds mMutex only to take them, to store one record and
// for the expiry pass, never across an HTTP call or the host's call. A scan
// reads a few peers at once on reader threads of its own, joined before it
// goes on, each peer for one time budget: one slow peer delays the others'
// report by one budget at most, and its read goes on at the next scan.
#include <event2/event.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// Scans in a row without a peer after which it is forgotten.
constexpr int kMaxMissedScans = 4;
// Peers read at once in one scan (the peer thread is one of the readers).
constexpr size_t kParallelReads = 4;
const timeval kAtOnce{0, 0};

void on_p2p_update(Node* node);

void onP2pUpdateEvent(evutil_socket_t, short, void* node) { runNodeHandler(node, on_p2p_update, "on_p2p_update"); }

bool isOwnAddress(const Node* node, const std::string& address) {
    return address == "127.0.0.1" || node->interfaceIps.count(address) != 0;
}

// One read of one scan and how it ended.
struct ScanRead {
    std::string key;  // peerKey of its service
    std::unique_ptr<vantrel::PeerRead> read;
    vantrel::PeerRead::Outcome outcome = vantrel::PeerRead::Outcome::Unreadable;
};

// Runs every read, at most kParallelReads at once, each for one budget from
// when it starts; a complete record is stored at once.
void runReads(Node* node, std::vector<ScanRead>& reads) {
    P2pThread& peers = node->is04->mP2pThread;
    std::atomic<size_t> next{0};
    const auto reader = [&]() noexcept {
        for (size_t i; (i = next++) < reads.size();) {
            ScanRead& scanRead = reads[i];
            try {
                scanRead.outcome = scanRead.read->run(node, Clock::now() + vantrel::kPeerReadBudget);
                if (scanRead.outcome == vantrel::PeerRead::Outcome::Read) {
                    System::NodeServiceInfo record = scanRead.read->takeRecord();
                    std::lock_guard<std::mutex> lock(peers.mMutex);
                    peers.mNodeServices[scanRead.key] = std::move(record);
                }
            } catch (const std::exception& error) {
                VTL_ERROR("Peer %s: %s\n", scanRead.key.c_str(), error.what());
                scanRead.outcome = vantrel::PeerRead::Outcome::Unreadable;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t extra = 1; extra < std::min(reads.size(), kParallelReads); ++extra) {
        try {
            helpers.emplace_back(reader);
        } catch (const std::system_error& error) {
            VTL_ERROR("Peer reader not started: %s\n", error.what());  // the others read on
            break;
        }
    }
    reader();
    for (std::thread& helper : helpers) helper.join();
}

// The reads of this scan: the first changed service of each new or changed
// peer (a read that ran out of time goes on instead), then every read that
// ran out of time before; one whose peer was not delivered for four scans in
// a row is given up. A new peer beyond kMaxPeers is not read. `seen` holds
// the keys of the peers delivered.
std::vector<ScanRead> readsOfScan(Node* node, const std::vector<ServiceInfo>& delivered,
                                  const std::set<std::string>& seen) {
    P2pThread& peers = node->is04->mP2pThread;
    // The peers held or being read, each once: those known, those whose read
    // goes on, and the new ones of this scan. Only this thread changes them.
    std::set<std::string> counted;
    {
        std::lock_guard<std::mutex> lock(peers.mMutex);
        for (const auto& known : peers.mNodeServices) counted.insert(known.first);
    }
    for (const auto& unfinished : peers.mUnfinishedReads) counted.insert(unfinished.first);
    std::vector<ScanRead> reads;
    std::set<std::string> taken;
    for (const ServiceInfo& service : delivered) {
        const std::string key = vantrel::peerKey(service);
        if (!service.changed || !seen.count(key) || !taken.insert(key).second) continue;
        if (peers.mUnfinishedReads.count(key)) continue;
        if (!counted.count(key)) {
            if (counted.size() >= vantrel::kMaxPeers) {
                if (!peers.mPeerLimitLogged)
                    VTL_WARN("The peer view holds %zu peers: %s and any other new peer are not read\n",
                             vantrel::kMaxPeers, key.c_str());
                peers.mPeerLimitLogged = true;
                continue;
            }
            counted.insert(key);
        }
        reads.push_back({key, std::make_unique<vantrel::PeerRead>(service)});
    }
    for (auto unfinished = peers.mUnfinishedReads.begin(); unfinished != peers.mUnfinishedReads.end();) {
        if (seen.count(unfinished->first)) {
            unfinished->second.missedCount = 0;
        } else if (++unfinished->second.missedCount >= kMaxMissedScans) {
            unfinished = peers.mUnfinishedReads.erase(unfinished);
            continue;
        }
        reads.push_back({unfinished->first, std::move(unfinished->second.read)});
        unfinished = peers.mUnfinishedReads.erase(unfinished);
    }
    return reads;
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
    std::set<std::string> seen;
    for (const ServiceInfo& service : delivered) {
        if (isOwnAddress(node, service.address)) {
            VTL_LOG(0, "The IP address is same as self ip, skip it...\n");
            continue;
        }
        seen.insert(vantrel::peerKey(service));
    }
    std::vector<ScanRead> reads = readsOfScan(node, delivered, seen);
    bool anythingChanged = !reads.empty();
    runReads(node, reads);
    for (ScanRead& scanRead : reads) {
        if (scanRead.outcome != vantrel::PeerRead::Outcome::OutOfTime) continue;
        if (!scanRead.read->ranOutOfTime)
            VTL_WARN("Peer %s not read within %lld s: its last record stays, and the read goes on at the next scan\n",
                     scanRead.key.c_str(), static_cast<long long>(vantrel::kPeerReadBudget.count()));
        scanRead.read->ranOutOfTime = true;
        peers.mUnfinishedReads[scanRead.key].read = std::move(scanRead.read);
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
        if (peers.mNodeServices.size() + peers.mUnfinishedReads.size() < vantrel::kMaxPeers)
            peers.mPeerLimitLogged = false;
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
            if (!peers.mNodeServices.count(peerKey(copy))) copy.changed = true;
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

bool is04_get_node_service_info(nmos::Node* node, const std::string& key, nmos::System::NodeServiceInfo& info) {
    if (!node->is04) return false;
    P2pThread& peers = node->is04->mP2pThread;
    std::lock_guard<std::mutex> lock(peers.mMutex);
    const auto found = peers.mNodeServices.find(key);
    if (found == peers.mNodeServices.end()) return false;
    info = found->second;
    return true;
}

}  // namespace vantrel
