// The sender and receiver base: construction, the IS-04 subscription, "auto"
// resolution of the active legs, the start-up refresh from the host's values,
// forced enable and disable with the ordering of hand-overs to the host, the
// legs' interface bindings, and RTP payload types.
#include "sender_receiver_base/sender_receiver_base.h"

#include <event2/event.h>

#include <cstring>

#include "node_facts/node_facts.h"
#include "vantrel/nmos/system.h"
#include "sender_receiver_base/privacy_members_internal.h"
#include "sender_receiver_base/staged_json_internal.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

// False for a missing member and for a number, so the resolve helpers below leave explicit values
// alone and add no members.
bool isAuto(const cJSON* leg, const char* key) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(leg, key);
    return cJSON_IsString(value) && std::strcmp(value->valuestring, "auto") == 0;
}

void resolvePort(cJSON* leg, const char* key, int port) {
    if (isAuto(leg, key)) setNumber(leg, key, port);
}

void resolveText(cJSON* leg, const char* key, const std::string& text) {
    if (isAuto(leg, key)) setString(leg, key, text);
}

// Staged leg members from the host's values of one leg; no leg: RTP off and
// no destination port, the rest unchanged.
void applyHostLeg(cJSON* leg, const TransportParam* values) {
    if (!values) {
        setBool(leg, "rtp_enabled", false);
        setNumber(leg, "destination_port", -1);
        return;
    }
    setBool(leg, "rtp_enabled", values->rtp_enabled);
    setNumber(leg, "destination_port", values->destination_port);
    // From here on an empty text, a port of -1 or a false rtcp_enabled means that the host gave no
    // value, and the staged member stays. RTCP can thus be switched on here but not off.
    if (!values->multicast_ip.empty()) setString(leg, "multicast_ip", values->multicast_ip);
    if (!values->destination_ip.empty()) setString(leg, "destination_ip", values->destination_ip);
    if (!values->source_ip.empty()) setString(leg, "source_ip", values->source_ip);
    if (values->source_port != -1) setNumber(leg, "source_port", values->source_port);
    if (values->rtcp_enabled) setBool(leg, "rtcp_enabled", true);
    if (values->rtcp_destination_port != -1) setNumber(leg, "rtcp_destination_port", values->rtcp_destination_port);
    if (!values->rtcp_destination_ip.empty()) setString(leg, "rtcp_destination_ip", values->rtcp_destination_ip);
    if (values->rtcp_source_port != -1) setNumber(leg, "rtcp_source_port", values->rtcp_source_port);
}

void setEveryRtpEnabled(cJSON* document, bool enabled) {
    cJSON* leg = nullptr;
    cJSON_ArrayForEach(leg, cJSON_GetObjectItemCaseSensitive(document, "transport_params")) {
        if (cJSON_IsObject(leg)) setBool(leg, "rtp_enabled", enabled);
    }
}

}  // namespace

SenderReceiverBase::SenderReceiverBase(Resource* owner) {
    if (owner) facts = owner->facts;
    // A descriptor of -1 without event flags makes a pure timer, which is not pending until a
    // scheduled activation arms it with event_add. Without an event base there is no timer.
    if (facts && facts->eventBase())
        activationEvent = event_new(facts->eventBase(), -1, 0, &SenderReceiverBase::onActivation, this);
}

SenderReceiverBase::~SenderReceiverBase() {
    interfaceBindings.clear();
    resourceId.clear();
    transportParams.clear();
    if (activationEvent) event_free(activationEvent);  // also removes a pending timer
    vtl_json_delete(active);
    vtl_json_delete(staged);
}

bool SenderReceiverBase::initRegistration(const cJSON* config) { return Resource::initRegistration(config); }

// The same key names the peer in the staged document and in the IS-04 subscription.
const char* SenderReceiverBase::peerKey() const { return type() == Type::Sender ? "receiver_id" : "sender_id"; }

// Re-versions only on a change, and after writeSubscription has released registrationMutex.
// Repeating the current state does nothing, even with clearPeer set.
void SenderReceiverBase::setIs04Active(bool activeState, bool clearPeer) {
    if (writeSubscription(activeState, clearPeer, false)) registrationUpdated(false);
}

bool SenderReceiverBase::writeSubscription(bool activeState, bool clearPeer, bool reconcile) {
    // The flag changes under the mutex, so the subscription always ends with
    // the value of the last change, whichever threads race.
    std::lock_guard<std::mutex> lock(registrationMutex);
    cJSON* subscription = cJSON_GetObjectItemCaseSensitive(data(), "subscription");
    // The previous flag decides whether this is a change. When it is none, only a reconciling
    // caller goes on to compare the document itself.
    if (is04Active.exchange(activeState) == activeState) {
        if (!reconcile || !subscription) return false;
        const cJSON* shown = cJSON_GetObjectItemCaseSensitive(subscription, "active");
        const bool peerCleared = cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(subscription, peerKey()));
        // The document can differ from the flag because a PATCH writes the subscription without
        // touching is04Active. If the flag is false while "active" shows true, a forced disable
        // still rewrites it; a missing or non-boolean "active" also counts as different.
        if (cJSON_IsBool(shown) && cJSON_IsTrue(shown) == activeState && (!clearPeer || peerCleared)) return false;
    }
    if (clearPeer) setNull(subscription, peerKey());
    setBool(subscription, "active", activeState);
    return true;
}

Sdp::MediaType SenderReceiverBase::sdpMediaType() const {
    switch (mediaType) {
        case Resource::MediaType::Video:
            return Sdp::MediaType::Video;
        case Resource::MediaType::Audio:
            return Sdp::MediaType::Audio;
        case Resource::MediaType::Data:
            return Sdp::MediaType::Data;
    }
    return Sdp::MediaType::Unknown;
}

void SenderReceiverBase::bindInterfacesFromConfig(const NodeFacts& node, const cJSON* names) {
    const std::vector<NodeFacts::Interface> interfaces = node.interfaces();
    // Its trace names the configuration step that binds, not the lambda.
    auto bind = [this](const NodeFacts::Interface& interface) {
        interfaceBindings.push_back(interface.name);
        VTL_TRACE_AS("initTransportFromConfig", "Interface Binding: %s saved\n", interface.name.c_str());
    };
    // A missing or empty list selects the default below. A list that matches no interface does
    // not: it binds nothing.
    if (cJSON_GetArraySize(names) > 0) {
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, names) {
            if (!cJSON_IsString(entry)) continue;  // names no interface
            // The outer loop runs over the names, so bindings follow the configured order, not the
            // node's. An unknown name or an interface without an address adds no placeholder, so
            // later bindings move up one index.
            for (const NodeFacts::Interface& interface : interfaces)
                if (interface.name == entry->valuestring && !interface.ip.empty()) bind(interface);
        }
        return;
    }
    // Interface 1 is bound even when interface 0 has no address.
    for (size_t index = 0; index < 2 && index < interfaces.size(); ++index)
        if (!interfaces[index].ip.empty()) bind(interfaces[index]);
}

// More legs than interfaces rule out every leg: with two legs and one interface even leg 0 is
// refused. An interface without an address refuses only its own leg.
bool SenderReceiverBase::legAdmitted(const NodeFacts& node, size_t count, size_t index) {
    const std::vector<NodeFacts::Interface> interfaces = node.interfaces();
    return count <= interfaces.size() && index < interfaces.size() && !interfaces[index].ip.empty();
}

// Whatever the template says, the stage starts disabled and with an empty leg array.
cJSON* SenderReceiverBase::stageFromTemplate(const char* templateName) {
    staged = vtl_json_create_from_default_path(templateName);
    setBool(staged, "master_enable", false);
    return vtl_json_add_or_replace(staged, "transport_params", cJSON_CreateArray());
}

// Only names are stored, so the address is looked up on each call. With a single binding, index 1
// logs an error and yields "".
std::string SenderReceiverBase::interfaceBindingIpAddress(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= interfaceBindings.size()) {
        VTL_ERROR("Invalid index\n");
        return "";
    }
    const std::string& name = interfaceBindings[static_cast<size_t>(index)];
    VTL_TRACE("ipName:%s\n", name.c_str());
    return facts ? facts->findIpByName(name.c_str()) : "";
}

// Changes only the active document; the staged one keeps its "auto", so each activation resolves
// it afresh. Takes no lock itself: activations and forced changes call it with activeMutex held,
// which also guards transportParams.
void SenderReceiverBase::resolveActiveAuto() {
    cJSON* legs = cJSON_GetObjectItemCaseSensitive(active, "transport_params");
    if (!cJSON_IsArray(legs)) return;
    const TransportParam* first = transportParams.empty() ? nullptr : &transportParams[0];
    int index = 0;
    cJSON* leg = nullptr;
    cJSON_ArrayForEach(leg, legs) {
        // Addresses of leg 0 come from leg 0, those of every other leg from leg 1.
        const int own = index++ == 0 ? 0 : 1;
        if (!cJSON_IsObject(leg)) continue;
        // Null when the resource has too few legs; "auto" destination addresses then become "".
        const TransportParam* values =
            static_cast<size_t>(own) < transportParams.size() ? &transportParams[static_cast<size_t>(own)] : nullptr;
        // Ports come from leg 0 for every leg: if leg 0 has 5004 and leg 1 has 5006, an "auto" in
        // the second document leg becomes 5004.
        resolvePort(leg, "destination_port", first ? first->destination_port : -1);
        resolvePort(leg, "rtcp_destination_port", first ? first->rtcp_destination_port : -1);
        resolvePort(leg, "source_port", first ? first->source_port : -1);
        resolvePort(leg, "rtcp_source_port", first ? first->rtcp_source_port : -1);
        resolveText(leg, "destination_ip", values ? values->destination_ip : "");
        resolveText(leg, "rtcp_destination_ip", values ? values->rtcp_destination_ip : "");
        // Tested before the lookup, so that a leg with an explicit address does not log an error
        // for a missing binding.
        if (isAuto(leg, "interface_ip")) setString(leg, "interface_ip", interfaceBindingIpAddress(own));
        if (isAuto(leg, "source_ip")) setString(leg, "source_ip", interfaceBindingIpAddress(own));
        // Without a value of leg 0 a privacy member resolves to "".
        for (const PrivacyMember& member : kPrivacyMembers)
            resolveText(leg, member.name, first ? first->*member.field : "");
    }
}

// Replaces only the legs; the other active members stay. The copy is deep because each document
// frees its own tree. All staged legs are taken, including values that a PATCH staged but has not
// activated yet.
void SenderReceiverBase::copyStagedLegsToActive() {
    cJSON* legs = cJSON_GetObjectItemCaseSensitive(staged, "transport_params");
    if (active && legs) vtl_json_add_or_replace(active, "transport_params", cJSON_Duplicate(legs, true));
    resolveActiveAuto();
}

bool SenderReceiverBase::updateStaged(bool masterEnable) {
    {
        // Code that needs both document locks takes activeMutex first and stagedMutex second; the
        // reverse order in one place could deadlock.
        std::lock_guard<std::mutex> activeLock(activeMutex);
        std::lock_guard<std::mutex> stagedLock(stagedMutex);
        setBool(staged, "master_enable", masterEnable);
        const TransportParam* first = transportParams.empty() ? nullptr : &transportParams[0];
        const TransportParam* second = transportParams.size() < 2 ? nullptr : &transportParams[1];
        int index = 0;
        cJSON* leg = nullptr;
        cJSON_ArrayForEach(leg, cJSON_GetObjectItemCaseSensitive(staged, "transport_params")) {
            // Counted before the type check, so an entry that is not an object still uses up its
            // position and the next one gets the right host leg.
            const int position = index++;
            if (!cJSON_IsObject(leg)) continue;
            for (const PrivacyMember& member : kPrivacyMembers) {
                // The privacy values of host leg 0 go into every staged leg, and empty ones
                // overwrite nothing. The remaining host values reach only the first two legs.
                if (first && !(first->*member.field).empty()) setString(leg, member.name, first->*member.field);
            }
            if (position == 0) applyHostLeg(leg, first);
            if (position == 1) applyHostLeg(leg, second);
        }
        setBool(active, "master_enable", masterEnable);
        copyStagedLegsToActive();
        VTL_TRACE("Staged/Active Resource: %s\n", printed(staged).c_str());
    }
    // Runs after both document locks are released: it takes registrationMutex, and a PATCH takes
    // stagedMutex while holding that one, so the opposite nesting here could deadlock.
    setIs04Active(masterEnable, false);
    return true;
}

// Brings staged, active and subscription to the forced state under the locks, then hands over to
// the host without them, because activate() takes activeMutex itself and that mutex is not
// recursive.
bool SenderReceiverBase::forceSetEnableDsiable(bool enable) {
    uint64_t change = 0;
    bool subscriptionChanged = false;
    {
        // A PATCH holds this mutex from copying the staged document until it swaps in the merged
        // one. Without it, that swap could undo the forced state.
        std::lock_guard<std::mutex> staging(stagingMutex);
        {
            std::lock_guard<std::mutex> activeLock(activeMutex);
            std::lock_guard<std::mutex> stagedLock(stagedMutex);
            setBool(staged, "master_enable", enable);
            if (!enable) setNull(staged, peerKey());
            // Must come before the copy below, which carries the new flags into the active legs.
            setEveryRtpEnabled(staged, enable);
            setBool(active, "master_enable", enable);
            copyStagedLegsToActive();
            // Numbered while activeMutex is still held, so the number stands for exactly this
            // active document.
            change = activeDocumentChanged();
            VTL_TRACE("Staged/Active Resource: %s\n", printed(staged).c_str());
        }
        // Whatever a PATCH wrote into the subscription since is04Active last
        // changed, it shows the forced state now.
        subscriptionChanged = writeSubscription(enable, !enable, true);
    }
    // Re-versioning reads the host's clock: not under the staging lock.
    if (subscriptionChanged) registrationUpdated(false);
    // A pending scheduled activation is left to fire.
    const bool result = enable ? activate() : deactivateOnHost();
    // Repeats the hand-over if another change came in meanwhile. The result returned is that of
    // the first hand-over.
    settleHandOver(change);
    return result;
}

// Sends no legs, and so needs no document lock. `facts` must be set, which the constructor does
// only for a resource with an owner.
bool SenderReceiverBase::deactivateOnHost() {
    System::ResourceRequest request;
    request.kind = 1;
    request.resource = this;
    return facts->host()->deactivateResource(request);
}

// The caller holds activeMutex. Going from 6 to 7 returns 7, and isLatestChange(7) holds until the
// next change.
uint64_t SenderReceiverBase::activeDocumentChanged() { return ++activeChanges; }

// Locks activeMutex, so it must not be called with that mutex held. The answer can be outdated on
// return; settleHandOver catches a change that slips in afterwards.
bool SenderReceiverBase::isLatestChange(uint64_t change) {
    std::lock_guard<std::mutex> lock(activeMutex);
    return activeChanges == change;
}

// Ensures that the host ends with the latest state when threads race. If change 8 was handed over
// while another thread made change 9, the loop takes 9, hands over its state and returns once the
// number is still 9.
void SenderReceiverBase::settleHandOver(uint64_t change) {
    for (;;) {
        bool enabled = false;
        {
            std::lock_guard<std::mutex> lock(activeMutex);
            if (activeChanges == change) return;
            // The number and the enable flag are read under one lock, so they describe the same
            // document. The host is called after it is released.
            change = activeChanges;
            enabled = vtl_json_get_bool(active, "master_enable", 0) == 1;
        }
        VTL_TRACE("%s changed while it was handed to the host: handing it over again\n", name.c_str());
        if (enabled)
            activate();
        else
            deactivateOnHost();
    }
}

bool SenderReceiverBase::forceEnable() { return forceSetEnableDsiable(true); }

bool SenderReceiverBase::forceDisable() { return forceSetEnableDsiable(false); }

// Leaves master_enable and the subscription as they are and does not call the host; only the two
// documents change.
void SenderReceiverBase::forceRtpEnable() {
    std::lock_guard<std::mutex> activeLock(activeMutex);
    std::lock_guard<std::mutex> stagedLock(stagedMutex);
    setEveryRtpEnabled(staged, true);
    copyStagedLegsToActive();
}

// A null array is refused without an error message, a wrong count with one. Both leave the payload
// types untouched.
bool SenderReceiverBase::setRtpPayload(cJSON* payloadTypes) {
    if (!payloadTypes) return false;
    if (!cJSON_IsArray(payloadTypes) ||
        static_cast<size_t>(cJSON_GetArraySize(payloadTypes)) != transportParams.size()) {
        VTL_ERROR("Number of rtp payload types does not match Number of Interfaces\n");
        return false;
    }
    // An entry that is refused is only traced: the remaining legs are still set and the result
    // stays true.
    for (int index = 0; index < static_cast<int>(transportParams.size()); ++index) {
        // An entry that is not a number gives -1.
        if (!addRtpPayload(index, vtl_json_get_number_element_from_array(payloadTypes, index)))
            VTL_TRACE("Rtp payload type was not set properly\n");
    }
    return true;
}

}  // namespace nmos
}  // namespace vantrel
