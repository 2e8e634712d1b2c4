// The registration worker: posts the printed documents of one registration to
// the current registry, re-registers a node the registry still holds, and
// marks a full registration pending when a document could not be posted.
//
// A document the registry refuses with 400 is not retried: it is remembered
// (RefusedDocuments), logged once, and posted to that registry again only once
// it has changed; the other documents are registered all the same.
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

}  // namespace

RegisterNodeFunction::RegisterNodeFunction(vantrel::nmos::Node* node, std::string nodeId, bool partial)
    : mNode(node), mNodeId(std::move(nodeId)), mPartial(partial) {}

void RegisterNodeFunction::operator()() {
    vantrel::NmosIS04* is04 = mNode->is04;
    try {
        if (!registerResources(true)) is04->mRdsThread.sendHeartbeatToNextRds(&mFailedRegistry);
    } catch (const std::exception& error) {
        VTL_ERROR("registration worker: %s\n", error.what());
    }
    // Only the node thread clears "in progress", when it handles this.
    event_active(is04->mRegistrationDoneEvent.get(), 0, 0);
}

bool RegisterNodeFunction::postWithRetry(const char* text, long& status, RdsThread::RdsInfo& registry,
                                         bool acceptConflict) {
    HttpClient* client = mNode->httpClient();
    auto answered = [&](bool posted) { return posted || (acceptConflict && status == 409); };
    registry = mNode->is04->mRdsThread.currentRds();
    if (answered(vantrel::postToRegistry(client, registry, text, status))) return true;
    if (status == kRefused) return false;
    VTL_ERROR("Post to RDS failed. Sleeping and retrying.\n");
    std::this_thread::sleep_for(kRetryDelay);
    registry = mNode->is04->mRdsThread.currentRds();
    return answered(vantrel::postToRegistry(client, registry, text, status));
}

void RegisterNodeFunction::noteRefusal(const RdsThread::RdsInfo& registry, const RegistrationString& document) {
    mNode->is04->mRefusedDocuments.refused(registry, document.resourceId, document.text.get());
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
        RdsThread::RdsInfo registry = is04->mRdsThread.currentRds();
        if (refusedDocuments.refusedUnchanged(registry, node.resourceId, node.text.get())) {
            VTL_LOG(0, "The node's document was refused unchanged before: not registering\n");
            VTL_TRACE("end\n");
            return true;
        }
        long status = 0;
        if (!postWithRetry(node.text.get(), status, registry, allowReregister)) {
            if (status == kRefused) {
                noteRefusal(registry, node);
                VTL_TRACE("end\n");
                return true;
            }
            mFailedRegistry = registry;
            VTL_TRACE("end\n");
            return false;
        }
        if (allowReregister && (status == 200 || status == 409)) {
            if (status == 200)
                VTL_INFO("Node already registered. Unregistering node and re-registering.\n");
            else
                VTL_INFO(
                    "Node already registered under different API version. Unregistering node and re-registering.\n");
            vantrel::UnregisterNodeFunction(mNode->httpClient(), mNodeId);
            is04->setRegistered(false);
            VTL_TRACE("end\n");
            return registerResources(false);
        }
        if (status == 201)
            is04->setRegistered(true);
        else
            VTL_ERROR("IS04 registration: Unexpected response code when registering node: %d\n",
                      static_cast<int>(status));
        refusedDocuments.accepted(registry, node.resourceId);
        next = 1;
    }

    bool reregister = false;
    const bool nodeAlone = mRegistrationStrings.size() == 1;
    for (; next < mRegistrationStrings.size(); ++next) {
        const RegistrationString& document = mRegistrationStrings[next];
        RdsThread::RdsInfo registry = is04->mRdsThread.currentRds();
        if (refusedDocuments.refusedUnchanged(registry, document.resourceId, document.text.get())) {
            VTL_LOG(0, "The document of %s %s was refused unchanged before: not posted\n",
                    document.resourceType.c_str(), document.resourceId.c_str());
            continue;
        }
        long status = 0;
        if (!postWithRetry(document.text.get(), status, registry, false)) {
            if (status == kRefused) {
                noteRefusal(registry, document);
                continue;
            }
            VTL_ERROR("Failed registration attempt\n");
            reregister = true;
            break;
        }
        if (nodeAlone && isNodeDocument(document.text.get())) {
            VTL_ERROR("Registered resource is not right\n");
            reregister = true;
        }
        if (status != 200 && status != 201) {
            VTL_ERROR("Registration failure: Unexpected response code: %d\n", static_cast<int>(status));
            reregister = true;
            break;
        }
        refusedDocuments.accepted(registry, document.resourceId);
    }
    if (reregister) {
        // The documents after the failed one are not posted in this pass.
        VTL_LOG(0, "Attempting reregistration of all resources\n");
        is04->mFullRegistrationPending = true;
    }
    VTL_TRACE("end\n");
    return true;
}
