// Turning the services one query gathered into the ordered candidates it
// delivers: one candidate per advertised API version, valid ones first, lower
// priority first, then the greater API version; unusable and repeated
// candidates dropped.
#pragma once

#include <vector>

#include "service_discovery/service_discovery/service_discovery.h"

namespace vantrel {

// A port of 0 or more and an address or a name.
bool isValidCandidate(const ServiceInfo& service);
// Strict weak order: valid before invalid; a priority of 0 or more before a
// higher one, and before none (any negative one); equal priorities: the
// greater apiVersion text first.
bool candidateBefore(const ServiceInfo& a, const ServiceInfo& b);
// One copy per entry of apiVersions (apiVersion set, apiVersions emptied); a
// service without versions stays as it is.
std::vector<ServiceInfo> expandCandidates(std::vector<ServiceInfo> services);
// Sorts (not stable), drops the invalid ones, then drops every candidate equal
// (ServiceInfo::operator==) to the one just before it.
void orderCandidates(std::vector<ServiceInfo>& candidates);

}  // namespace vantrel
