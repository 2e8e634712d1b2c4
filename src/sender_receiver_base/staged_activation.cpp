// IS-05 staging: a PATCH is validated against the stage schema, may bring an
// SDP transport file that configures the legs, is merged into the staged
// document as a JSON Merge Patch (in which null is a value: it sets the member
// to null) and then leg by leg, and sets the activation. An immediate
// activation runs before the PATCH returns, so that its answer reports what
// has been done; a scheduled one waits for a one-shot timer on the node's loop.
//
// Activation times are whole TAI nanoseconds, saturated, so a requested time
// that the stage schema lets through ("0:2500000000", a 25-digit second count)
// still gives a normalised activation time and a timer that fires. The timer
// never fires early: the delay is also kept as a deadline on the monotonic
// clock, read together with the host's TAI clock, and a timer that libevent
// runs before that deadline (its time is cached while the loop runs
// callbacks) is armed again for the rest.
#include <event2/event.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "node_facts/node_facts.h"
#include "sender_receiver_base/activation_time_internal.h"
#include "sender_receiver_base/sender_receiver_base.h"
#include "sender_receiver_base/staged_json_internal.h"
#include "sender_receiver_base/transport_file_legs_internal.h"
#include "util/file_util.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/tai_time.h"
#include "util/thread_check.h"
#include "vantrel/nmos/sdp.h"

namespace vantrel {
namespace nmos {

namespace {

int64_t monotonicNanoseconds() {
    timespec now{0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return taiNanoseconds(now);
}

// The same schema files serve the "v1.0" and "v1.1" APIs. An unreadable file
// counts as an unparsable schema.
bool matchesStageSchema(const cJSON* patch, bool isSender) {
    const char* name = isSender ? "schemas/v1.0-sender-stage-schema.json" : "schemas/v1.0-receiver-stage-schema.json";
    return vtl_json_validate_file(patch, name) == 1;
}

// The refusal of a PATCH that would make the staged document of `resource`
// longer than kMaxStagedDocumentBytes.
PatchStagedResult stagedDocumentTooLong(const SenderReceiverBase& resource) {
    VTL_ERROR("Staged document of %s would exceed %zu bytes\n", resource.name.c_str(), kMaxStagedDocumentBytes);
    return PatchStagedResult::refused("the staged document would exceed " + std::to_string(kMaxStagedDocumentBytes) +
                                      " bytes");
}

bool hasMember(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key) != nullptr;
}

// A "destination_port" text other than "auto" becomes the number it starts with.
void convertPortText(cJSON* leg) {
    const cJSON* port = cJSON_GetObjectItemCaseSensitive(leg, "destination_port");
    if (cJSON_IsString(port) && std::strcmp(port->valuestring, "auto") != 0)
        setNumber(leg, "destination_port", decimalToInt(port->valuestring));
}

// Staged leg i merged with PATCH leg i, for the legs both have; the staged
// legs beyond the PATCH's stay, PATCH legs beyond the staged ones are ignored.
// Consumes `stagedLegs`; null when memory ran out.
JsonTree mergeLegs(JsonTree stagedLegs, cJSON* patchLegs) {
    JsonTree merged(cJSON_CreateArray());
    if (!merged) return nullptr;
    cJSON* patchLeg = cJSON_IsArray(patchLegs) ? patchLegs->child : nullptr;
    while (cJSON* leg = cJSON_DetachItemFromArray(stagedLegs.get(), 0)) {
        if (patchLeg) {
            convertPortText(patchLeg);
            cJSON* patched = vtl_json_patch_keeping_nulls(leg, patchLeg);  // frees `leg` when it succeeds
            if (!patched) {
                cJSON_Delete(leg);
                return nullptr;
            }
            leg = patched;
            patchLeg = patchLeg->next;
        }
        cJSON_AddItemToArray(merged.get(), leg);
    }
    return merged;
}

// `patch` merged into `copy` (consumed) as a JSON Merge Patch, then its
// legs `patchLegs` leg by leg into the staged legs; null when either fails.
JsonTree mergeDocument(JsonTree copy, const cJSON* patch, cJSON* patchLegs) {
    const cJSON* copyLegs = cJSON_GetObjectItemCaseSensitive(copy.get(), "transport_params");
    JsonTree stagedLegs(cJSON_IsArray(copyLegs) ? cJSON_Duplicate(copyLegs, true) : nullptr);
    const bool hadStagedLegs = stagedLegs != nullptr;
    cJSON* mergedDocument = vtl_json_patch_keeping_nulls(copy.get(), patch);
    if (!mergedDocument) {
        VTL_ERROR("Error applying patch\n");
        return nullptr;
    }
    copy.release();  // freed by vtl_json_patch
    JsonTree merged(mergedDocument);
    if (hadStagedLegs) {
        stagedLegs = mergeLegs(std::move(stagedLegs), patchLegs);
        if (!stagedLegs) {
            VTL_ERROR("Error in patch\n");
            return nullptr;
        }
        vtl_json_add_or_replace(merged.get(), "transport_params", stagedLegs.release());
    }
    return merged;
}

// The activation block of `merged` for `mode`: the mode's members, and the
// activation time (nanoseconds of TAI) in `activationTime`. False when a
// scheduled mode has no requested time.
bool stampActivation(cJSON* merged, ActivationMode mode, int64_t now, int64_t& activationTime) {
    cJSON* activation = cJSON_GetObjectItemCaseSensitive(merged, "activation");
    switch (mode) {
        case ActivationMode::None:
            setNull(activation, "mode");
            setNull(activation, "requested_time");
            setNull(activation, "activation_time");
            return true;
        case ActivationMode::Immediate:
            setNull(activation, "requested_time");
            activationTime = now;
            break;
        case ActivationMode::ScheduledRelative:
        case ActivationMode::ScheduledAbsolute: {
            const cJSON* requested = cJSON_GetObjectItemCaseSensitive(activation, "requested_time");
            if (!cJSON_IsString(requested)) {
                VTL_ERROR("Requested time not specified for scheduled activation\n");
                return false;
            }
            const int64_t requestedTime = taiNanosecondsFromText(requested->valuestring);
            activationTime =
                mode == ActivationMode::ScheduledAbsolute ? requestedTime : saturatingAdd(now, requestedTime);
            break;
        }
    }
    setString(activation, "activation_time", taiToString(taiFromNanoseconds(activationTime)));
    return true;
}

// A PATCH merged into a copy of the staged document.
struct StagedMerge {
    JsonTree document;                   // null when the PATCH is refused
    PatchStagedResult refusal;           // the answer then
    std::unique_ptr<Sdp> transportFile;  // the PATCH's transport file, parsed; null when it has none
};

// The JSON Merge Patch of `patch` into a copy of the staged document, then leg
// by leg, with what a transport file in the PATCH gives the legs.
StagedMerge mergeIntoStaged(SenderReceiverBase& resource, cJSON* patch) {
    StagedMerge merge;
    JsonTree copy;
    {
        std::lock_guard<std::mutex> lock(resource.stagedMutex);
        copy.reset(cJSON_Duplicate(resource.staged, true));
    }
    // Transport file: it configures the legs, except what the PATCH gives
    // beside it. A file the receiver cannot use refuses the PATCH.
    cJSON* patchLegs = cJSON_GetObjectItemCaseSensitive(patch, "transport_params");
    JsonTree legsWithFile;
    const cJSON* transportData = vtl_json_get(patch, {"transport_file", "data"});
    if (cJSON_IsString(transportData) && transportData->valuestring[0] != '\0') {
        // The staged document holds the text (escaped as printed, so at least
        // as long): one that cannot fit is refused without being parsed.
        if (std::strlen(transportData->valuestring) > kMaxStagedDocumentBytes) {
            merge.refusal = stagedDocumentTooLong(resource);
            return merge;
        }
        VTL_TRACE("Should not be here if transportfile data is not in the PATCH\n");
        VTL_TRACE("transport_data:%s\n", transportData->valuestring);
        const cJSON* legs = cJSON_GetObjectItemCaseSensitive(copy.get(), "transport_params");
        const size_t stagedCount = cJSON_IsArray(legs) ? static_cast<size_t>(cJSON_GetArraySize(legs)) : 0;
        TransportFileLegs fromFile =
            legsWithTransportFile(transportData->valuestring, resource.sdpMediaType(), patchLegs, stagedCount,
                                  resource.facts ? resource.facts->interfaces().size() : 0);
        if (!fromFile.refusal.empty()) {
            merge.refusal = PatchStagedResult::refused(std::move(fromFile.refusal));
            return merge;
        }
        if (!fromFile.legs) {
            VTL_ERROR("Error in patch\n");
            return merge;
        }
        legsWithFile = std::move(fromFile.legs);
        patchLegs = legsWithFile.get();
        merge.transportFile = std::move(fromFile.file);
    }
    merge.document = mergeDocument(std::move(copy), patch, patchLegs);
    return merge;
}

// The IS-04 subscription as the new staged document has it: "active" and the
// peer. True when the registration document changed.
bool writeStagedSubscription(SenderReceiverBase& resource, bool masterEnable) {
    std::lock_guard<std::mutex> registrationLock(resource.registrationMutex);
    cJSON* subscription = cJSON_GetObjectItemCaseSensitive(resource.data(), "subscription");
    if (!subscription) return false;
    bool changed = vtl_json_compare_add_or_replace(subscription, "active", cJSON_CreateBool(masterEnable)) == 1;
    VTL_TRACE("changing IS-04 subscription active resource to %s\n", masterEnable ? "true" : "false");
    cJSON* peer = nullptr;
    if (masterEnable) {
        std::lock_guard<std::mutex> lock(resource.stagedMutex);
        const char* peerId = vtl_json_get_str(resource.staged, resource.peerKey(), nullptr);
        peer = peerId ? cJSON_CreateString(peerId) : cJSON_CreateNull();
    } else {
        peer = cJSON_CreateNull();
    }
    changed = vtl_json_compare_add_or_replace(subscription, resource.peerKey(), peer) == 1 || changed;
    return changed;
}

// Cancels, re-versions and arms (or runs at once) the activation of `mode`.
// `subscriptionChanged`: the PATCH changed the registration's subscription,
// which then needs a new version whatever the mode.
void scheduleActivation(SenderReceiverBase& resource, ActivationMode mode, bool fromIs05, bool masterEnable,
                        bool subscriptionChanged, int64_t now, int64_t monotonicNow, int64_t activationTime) {
    const ActivationMode previous = resource.pendingActivation;
    if (mode == ActivationMode::None && fromIs05) {
        // Cancels a scheduled activation; the staged values stay staged.
        resource.pendingActivation = ActivationMode::None;
        if (previous != ActivationMode::None && resource.activationEvent) event_del(resource.activationEvent);
        if (subscriptionChanged) resource.registrationUpdated(false);
        return;
    }
    resource.registrationUpdated(false);
    if (!fromIs05) resource.setIs04Active(masterEnable, false);
    resource.pendingActivation = mode;
    if (mode == previous) return;
    if (mode == ActivationMode::None) {
        if (resource.activationEvent) event_del(resource.activationEvent);
        return;
    }
    const timeval delay = timerDelay(now, activationTime);
    VTL_TRACE("Activating resource %s in %ld:%ud\n", resource.name.c_str(), static_cast<long>(delay.tv_sec),
              static_cast<unsigned>(delay.tv_usec));
    if (mode == ActivationMode::Immediate) {
        // Done before the answer goes out: a PATCH that follows the answer
        // finds nothing pending.
        resource.processStaged();
        return;
    }
    resource.activationDeadline = saturatingAdd(monotonicNow, saturatingSubtract(activationTime, now));
    if (resource.activationEvent) event_add(resource.activationEvent, &delay);
}

}  // namespace

ActivationMode getActivationModeFromRequest(const cJSON* document) {
    const cJSON* mode = vtl_json_get(document, {"activation", "mode"});
    if (!cJSON_IsString(mode)) return ActivationMode::None;
    if (std::strcmp(mode->valuestring, "activate_immediate") == 0) return ActivationMode::Immediate;
    if (std::strcmp(mode->valuestring, "activate_scheduled_relative") == 0) return ActivationMode::ScheduledRelative;
    if (std::strcmp(mode->valuestring, "activate_scheduled_absolute") == 0) return ActivationMode::ScheduledAbsolute;
    return ActivationMode::None;
}

PatchStagedResult SenderReceiverBase::patchStaged(cJSON* patch, bool fromIs05) {
    VTL_ASSERT_NODE_THREAD();
    const int64_t now = taiNanoseconds(currentTai());  // read once, before anything else
    const int64_t monotonicNow = monotonicNanoseconds();
    if (!patch) {
        VTL_ERROR("No patch\n");
        return {};
    }
    if (!matchesStageSchema(patch, type() == Type::Sender)) {
        VTL_ERROR("Sender error validating patch\n");  // the same text for receivers
        return {};
    }

    std::unique_lock<std::mutex> staging(stagingMutex);
    StagedMerge merge = mergeIntoStaged(*this, patch);
    if (!merge.document) return std::move(merge.refusal);
    cJSON* merged = merge.document.get();
    const bool masterEnable = vtl_json_get_bool(merged, "master_enable", 0) == 1;
    const ActivationMode mode = getActivationModeFromRequest(merged);
    if (!hasMember(merged, peerKey())) setNull(merged, peerKey());
    int64_t activationTime = 0;
    if (!stampActivation(merged, mode, now, activationTime)) return {};
    if (mode != ActivationMode::None && pendingActivation != ActivationMode::None) {
        VTL_ERROR("Previous activation pending. Resource is locked : %s\n", name.c_str());
        return {nullptr, true, ""};
    }
    PatchStagedResult result;
    result.text = vtl_json_to_str(merged);
    if (!result.text || std::strlen(result.text.get()) > kMaxStagedDocumentBytes) return stagedDocumentTooLong(*this);
    {
        std::lock_guard<std::mutex> lock(stagedMutex);
        vtl_json_delete(staged);
        staged = merge.document.release();
        if (merge.transportFile) stagedTransportFile = std::move(merge.transportFile);
    }
    const bool subscriptionChanged = writeStagedSubscription(*this, masterEnable);
    staging.unlock();  // what follows calls the host (its clock, to re-version)

    scheduleActivation(*this, mode, fromIs05, masterEnable, subscriptionChanged, now, monotonicNow, activationTime);
    return result;
}

std::unique_ptr<Sdp> SenderReceiverBase::takeStagedTransportFile(const char* text) {
    std::unique_ptr<Sdp> kept = std::move(stagedTransportFile);
    if (kept && text && kept->text == text) return kept;
    return nullptr;
}

void SenderReceiverBase::onActivation(int /*fd*/, short /*events*/, void* self) noexcept {
    VTL_ASSERT_NODE_THREAD();
    auto* resource = static_cast<SenderReceiverBase*>(self);
    try {
        // Early (libevent's clock or its cached time): wait for the rest.
        const int64_t now = monotonicNanoseconds();
        if (now < resource->activationDeadline) {
            event_base_update_cache_time(event_get_base(resource->activationEvent));
            const timeval rest = timerDelayRoundedUp(now, resource->activationDeadline);
            event_add(resource->activationEvent, &rest);
            return;
        }
        VTL_TRACE("%s\n", resource->name.c_str());
        resource->processStaged();
    } catch (...) {
        // Nothing may unwind into libevent.
        VTL_ERROR("Activation of resource %s failed\n", resource->name.c_str());
    }
}

bool SenderReceiverBase::processStaged() {
    bool masterEnable = false;
    uint64_t change = 0;
    {
        std::lock_guard<std::mutex> activeLock(activeMutex);
        std::lock_guard<std::mutex> stagedLock(stagedMutex);
        VTL_TRACE("\n");
        if (pendingActivation == ActivationMode::None) {
            VTL_ERROR("Activation not pending for resource: %s\n", name.c_str());
            return false;
        }
        pendingActivation = ActivationMode::None;
        vtl_json_delete(active);
        active = cJSON_Duplicate(staged, true);  // keeps the activation block as staged
        resolveActiveAuto();
        cJSON* activation = cJSON_GetObjectItemCaseSensitive(staged, "activation");
        setNull(activation, "mode");
        setNull(activation, "requested_time");
        setNull(activation, "activation_time");
        masterEnable = vtl_json_get_bool(staged, "master_enable", 0) == 1;
        change = activeDocumentChanged();
    }
    // A forced change from a host thread since the swap has handed its own
    // state over: this activation's would be stale.
    bool activated = true;
    if (isLatestChange(change)) {
        if (masterEnable) {
            activated = activate();
        } else {
            deactivateOnHost();
            setTransport();
        }
    }
    settleHandOver(change);
    if (!activated) return false;
    bool subscriptionChanged = false;
    {
        std::lock_guard<std::mutex> staging(stagingMutex);
        // Nor may it overwrite the subscription such a change wrote.
        if (isLatestChange(change)) subscriptionChanged = writeSubscription(masterEnable, false, false);
    }
    if (subscriptionChanged) registrationUpdated(false);
    return true;
}

}  // namespace nmos
}  // namespace vantrel
