// The registration worker: posts the printed documents of one registration to
// the registry that was current when they were printed, re-registers a node
// the registry still holds, and fails over when the registry does not take a
// document.
//
// A document the registry refuses with 400 is not retried: it is remembered
// (RefusedDocuments), logged once, and posted to that registry again only once
// it has changed; the other documents are registered all the same. Any other
// unexpected answer (202, 204, a redirect, which is never followed, 409 or
// 5xx, or none) is a failure of the registry: one more POST a second later,
// then fail-over, which leaves the discovery back-off to pace further attempts.
#include <event2/event.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "IS04/is04_internal.h"
#include "node/node.h"
#include "util/log.h"

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr long kRefused = 400;

// The node's document alone, as cJSON_Print (tab) or another printer (space) writes it.
bool isNodeDocument(const char* text) {
    return std::strstr(text, "\"type\":\t\"node\"") || std::strstr(text, "\"type\": \"node\"");
}

// The answers with which a registry takes the node's document: 201 or 200
// (it held the node already), and on the first POST 409; after 200 or 409 to
// the first POST the node is registered anew.
bool nodeAnswerExpected(long status, bool allowReregister) {
    return status == 201 || status == 200 || (allowReregister && status == 409);
}

bool resourceAnswerExpected(long status, bool) { return status == 200 || status == 201; }

}  // namespace

RegisterNodeFunction::RegisterNodeFunction(vantrel::nmos::Node* node, std::string nodeId, bool partial)
    : mNode(node), mNodeId(std::move(nodeId)), mPartial(partial) {}

void RegisterNodeFunction::operator()() {
    vantrel::NmosIS04* is04 = mNode->is04;
    try {
        mPosted.assign(mRegistrationStrings.size(), false);
        mSettled.assign(mRegistrationStrings.size(), false);
        const bool registryWorked = registerResources(true);
        // A node POST not taken ends before any fail-over, which may bring
        // the same registry back at once.
        if (!mPartial) is04->mNodePosts.ended(false);
        if (!registryWorked) is04->mRdsThread.sendHeartbeatToNextRds(&mRegistry);
        unregisterDeleted();
        handBackUnregistered();
    } catch (const std::exception& error) {
        VTL_ERROR("registration worker: %s\n", error.what());
        if (!mPartial) is04->mNodePosts.ended(false);
    }
    // Only the node thread clears "in progress", when it handles this.
    event_active(is04->mRegistrationDoneEvent.get(), 0, 0);
}

bool RegisterNodeFunction::postWithRetry(size_t index, long& status,
                                         bool (*expected)(long status, bool allowReregister), bool allowReregister,
                                         const char* unexpected) {
    HttpClient* client = mNode->httpClient();
    const char* text = mRegistrationStrings[index].text.get();
    for (int attempt = 1;; ++attempt) {
        mPosted[index] = true;
        vantrel::postToRegistry(client, mRegistry, text, status);
        if (expected(status, allowReregister)) return true;
        if (status == kRefused) return false;
        if (status != 0) VTL_ERROR(unexpected, static_cast<int>(status));
        if (attempt == 2) return false;
        VTL_ERROR("Post to RDS failed. Sleeping and retrying.\n");
        std::this_thread::sleep_for(kRetryDelay);
    }
}

void RegisterNodeFunction::noteRefusal(const RegistrationString& document) {
    mNode->is04->mRefusedDocuments.refused(mRegistry, document.resourceId, document.text.get());
    VTL_ERROR("The registry refused the registration of %s %s (400); it is posted again once it changes\n",
              document.resourceType.c_str(), document.resourceId.c_str());
}

bool RegisterNodeFunction::registerResources(bool allowReregister) {
    VTL_TRACE("start\n");
    vantrel::NmosIS04* is04 = mNode->is04;
    vantrel::RefusedDocuments& refusedDocuments = is04->mRefusedDocuments;
    size_t next = 0;
    if (!mPartial) {
        // The node's document first: without it the registry takes nothing else.
        const RegistrationString& node = mRegistrationStrings.front();
        if (refusedDocuments.refusedUnchanged(mRegistry, node.resourceId, node.text.get())) {
            VTL_LOG(0, "The node's document was refused unchanged before: not registering\n");
            mSettled.assign(mSettled.size(), true);
            VTL_TRACE("end\n");
            return true;
        }
        long status = 0;
        if (!postWithRetry(0, status, nodeAnswerExpected, allowReregister,
                           "IS04 registration: Unexpected response code when registering node: %d\n")) {
            if (status == kRefused) {
                noteRefusal(node);
                mSettled.assign(mSettled.size(), true);
                VTL_TRACE("end\n");
                return true;
            }
            VTL_TRACE("end\n");
            return false;
        }
        if (allowReregister && (status == 200 || status == 409)) {
            if (status == 200)
                VTL_INFO("Node already registered. Unregistering node and re-registering.\n");
            else
                VTL_INFO(
                    "Node already registered under different API version. Unregistering node and re-registering.\n");
            vantrel::UnregisterNodeFunction(mNode->httpClient(), mRegistry, mNodeId);
            is04->setRegistered(false);
            VTL_TRACE("end\n");
            return registerResources(false);
        }
        is04->setRegistered(true);
        is04->mNodePosts.ended(true);
        refusedDocuments.accepted(mRegistry, node.resourceId);
        mSettled[0] = true;
        next = 1;
    }

    bool reregister = false;
    const bool nodeAlone = mRegistrationStrings.size() == 1;
    for (; next < mRegistrationStrings.size(); ++next) {
        const RegistrationString& document = mRegistrationStrings[next];
        if (refusedDocuments.refusedUnchanged(mRegistry, document.resourceId, document.text.get())) {
            VTL_LOG(0, "The document of %s %s was refused unchanged before: not posted\n",
                    document.resourceType.c_str(), document.resourceId.c_str());
            mSettled[next] = true;
            continue;
        }
        long status = 0;
        if (!postWithRetry(next, status, resourceAnswerExpected, false,
                           "Registration failure: Unexpected response code: %d\n")) {
            if (status == kRefused) {
                noteRefusal(document);
                mSettled[next] = true;
                continue;
            }
            // The documents after this one are not posted in this pass.
            VTL_ERROR("Failed registration attempt\n");
            VTL_TRACE("end\n");
            return false;
        }
        mSettled[next] = true;
        refusedDocuments.accepted(mRegistry, document.resourceId);
        if (nodeAlone && isNodeDocument(document.text.get())) {
            VTL_ERROR("Registered resource is not right\n");
            reregister = true;
        }
    }
    if (reregister) {
        VTL_LOG(0, "Attempting reregistration of all resources\n");
        is04->mFullRegistrationPending = true;
    }
    VTL_TRACE("end\n");
    return true;
}

void RegisterNodeFunction::unregisterDeleted() {
    std::vector<std::string> paths;
    {
        vantrel::NmosIS04* is04 = mNode->is04;
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        for (size_t i = 0; i < mRegistrationStrings.size(); ++i) {
            if (!mPosted[i]) continue;
            const auto deleted = is04->mDeletedDuringBatch.find(mRegistrationStrings[i].resourceId);
            if (deleted != is04->mDeletedDuringBatch.end()) paths.push_back(deleted->second);
        }
    }
    // Its own DELETE may have reached the registry before this batch's POST.
    for (const std::string& path : paths) {
        VTL_INFO("Unregistering %s, deleted while it was being registered\n", path.c_str());
        vantrel::unregisterAt(mNode->httpClient(), mRegistry, path);
    }
}

void RegisterNodeFunction::handBackUnregistered() {
    vantrel::NmosIS04* is04 = mNode->is04;
    // What a registry that is no longer current took is not registered at the current one.
    const bool stillCurrent = is04->mRdsThread.isCurrent(mRegistry);
    std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
    for (size_t i = 0; i < mRegistrationStrings.size(); ++i)
        if (!stillCurrent || !mSettled[i]) is04->mNotRegistered.push_back(mRegistrationStrings[i].resourceId);
}
