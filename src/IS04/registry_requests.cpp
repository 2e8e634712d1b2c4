// The Registration API requests made outside a registration's own order: one
// POST of a document, the DELETE of the node, and the DELETE of one resource.
// Those that go to the current registry copy it under RdsThread::mMutex and
// call the registry after releasing it.
#include "IS04/is04_internal.h"
#include "http_client/http_client.h"
#include "node/node.h"
#include "util/log.h"

namespace vantrel {

namespace {

RdsThread::RdsInfo currentRegistryOfGlobalNode() {
    if (!gNode || !gNode->is04) return RdsThread::RdsInfo();
    return gNode->is04->mRdsThread.currentRds();
}

std::string registryUrl(HttpClient* client, const RdsThread::RdsInfo& registry, const std::string& path) {
    return http_client_make_url(client, registry.url, registrationApiPath(registry.apiVersion) + path);
}

}  // namespace

bool postToRegistry(HttpClient* client, const RdsThread::RdsInfo& registry, const char* text, long& status) {
    if (registry.empty()) {
        VTL_ERROR("postToReg: registry address empty\n");
        status = 0;
        return false;
    }
    const std::string url = registryUrl(client, registry, "/resource");
    return http_client_post(client, url.c_str(), "application/json", "application/json", "utf-8", text, nullptr,
                            &status);
}

bool postToReg(HttpClient* client, const char* text, long& status) {
    return postToRegistry(client, currentRegistryOfGlobalNode(), text, status);
}

bool postToReg(const char* text, long& status) {
    if (!gNode) {
        status = 0;
        return false;
    }
    return postToReg(gNode->httpClient(), text, status);
}

void UnregisterNodeFunction(HttpClient* client, const RdsThread::RdsInfo& registry, const std::string& nodeId) {
    if (registry.empty()) {
        VTL_ERROR("UnregisterNodeFunction: registry address empty\n");
        return;
    }
    unregisterAt(client, registry, "nodes/" + nodeId);
}

void unregisterAt(HttpClient* client, const RdsThread::RdsInfo& registry, const std::string& path) {
    http_client_delete(client, registryUrl(client, registry, "/resource/" + path).c_str());
}

void is04_resource_registration_deleted(nmos::Resource* resource) {
    nmos::Node* node = resource->node;
    if (!node || !node->is04) return;
    NmosIS04* is04 = node->is04;
    const auto plural = gResourceTypePlurals.find(resource->type());
    const std::string path =
        (plural == gResourceTypePlurals.end() ? std::string() : plural->second) + "/" + resource->id;
    {
        // No later registration may print the resource once it is gone, and
        // a running one that posts it unregisters it again at its end.
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        is04->mChangedResources.erase(resource);
        is04->mDeletedDuringBatch[resource->id] = path;
    }
    is04->mRefusedDocuments.forget(resource->id);
    RdsThread::RdsInfo registry;
    {
        // The last registry seen stands in when there is none now (after a
        // fail-over to no registry).
        RdsThread& rds = is04->mRdsThread;
        std::lock_guard<std::mutex> lock(rds.mMutex);
        if (!rds.mCurrentRds.empty()) gLastRdsInfo = rds.mCurrentRds;
        registry = gLastRdsInfo;
    }
    if (registry.empty()) {
        VTL_ERROR("is04_resource_registration_deleted: registry address empty\n");
        return;
    }
    unregisterAt(node->httpClient(), registry, path);
}

}  // namespace vantrel
