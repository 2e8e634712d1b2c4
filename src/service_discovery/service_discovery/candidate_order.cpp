// Ordering of discovered candidates: this order decides which registry a node
// tries first.
#include "service_discovery/service_discovery/candidate_order_internal.h"

#include <algorithm>
#include <climits>

namespace vantrel {

namespace {

// A candidate without a priority (any negative one) sorts after every one with a priority.
int64_t priorityRank(const ServiceInfo& service) { return service.pri >= 0 ? service.pri : int64_t(INT_MAX) + 1; }

}  // namespace

bool isValidCandidate(const ServiceInfo& service) {
    return service.port >= 0 && (!service.address.empty() || !service.name.empty());
}

bool candidateBefore(const ServiceInfo& a, const ServiceInfo& b) {
    const bool aValid = isValidCandidate(a);
    const bool bValid = isValidCandidate(b);
    if (aValid != bValid) return aValid;
    if (!aValid) return false;
    // By rank, not by pri: two different negative priorities are one rank,
    // and then the version decides, as for equal priorities.
    if (priorityRank(a) != priorityRank(b)) return priorityRank(a) < priorityRank(b);
    return a.apiVersion > b.apiVersion;
}

std::vector<ServiceInfo> expandCandidates(std::vector<ServiceInfo> services) {
    std::vector<ServiceInfo> candidates;
    for (ServiceInfo& service : services) {
        if (service.apiVersions.empty()) {
            candidates.push_back(std::move(service));
            continue;
        }
        std::vector<std::string> versions = std::move(service.apiVersions);
        service.apiVersions.clear();
        for (std::string& version : versions) {
            candidates.push_back(service);
            candidates.back().apiVersion = std::move(version);
        }
    }
    return candidates;
}

void orderCandidates(std::vector<ServiceInfo>& candidates) {
    std::sort(candidates.begin(), candidates.end(), candidateBefore);
    // Every valid candidate sorts before every invalid one.
    candidates.erase(std::find_if_not(candidates.begin(), candidates.end(), isValidCandidate), candidates.end());
    // Copies of one service of one priority end side by side, the greatest
    // version first: the first copy stays.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

}  // namespace vantrel
