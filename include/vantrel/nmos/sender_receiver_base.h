// Base of the IS-05 resources, senders and receivers: the staged and active
// IS-05 documents, the transport legs handed to the host, the pending
// activation with its one-shot timer on the node's event loop, and the
// operations that keep documents, legs and the IS-04 "subscription" in step.
//
// Threads and lock order: the thread map in vantrel/nmos/node.h. The
// subclasses' start-up runs before the node's loop, on the thread that
// finishes the configuration.
// Hand-overs to the host: an activation on the node thread and a forced
// change on a host thread may call the host at the same time, so neither
// knows whose call the host sees last. Each change of the active document is
// numbered; a hand-over that finds a later change made meanwhile hands the
// current state over once more, so the host's last call for the resource
// always matches the documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/nmos/export.h"
#include "vantrel/nmos/resource.h"
#include "vantrel/nmos/sdp.h"
#include "vantrel/nmos/transport_param.h"

struct event;

namespace vantrel {
namespace nmos {

enum class ActivationMode : int { None = 0, Immediate = 1, ScheduledRelative = 2, ScheduledAbsolute = 3 };
struct PatchStagedResult;

class SenderReceiverBase : public Resource {
public:
    // Takes the facts of `owner` (its parent, or the node) and creates the
    // activation timer on the node's event base. Resource::node and
    // Resource::parent are set later, by Resource::init.
    explicit SenderReceiverBase(Resource* owner);
    ~SenderReceiverBase() override;

    bool initRegistration(const cJSON* config) override;
    // Hands the active legs to the host and activates them (activate) or only
    // hands them over (setTransport). Called with no document lock held.
    virtual bool activate() = 0;
    virtual bool setTransport() = 0;

    // The member naming the connected peer: "receiver_id" for a sender,
    // "sender_id" otherwise.
    const char* peerKey() const;

    // Writes "active" (and, with clearPeer, a null peer) into the registration's
    // "subscription" and re-versions it, unless `active` is already held.
    void setIs04Active(bool active, bool clearPeer);
    // Address of the node interface of binding `index`; "" when there is none.
    std::string interfaceBindingIpAddress(int index) const;
    // The SDP parser's media type for mediaType.
    Sdp::MediaType sdpMediaType() const;
    // Replaces the "auto" values of the active legs. Caller holds activeMutex
    // (and stagedMutex).
    void resolveActiveAuto();
    // Copies the host's start-up values of legs 0 and 1 into the staged
    // document and the staged legs into the active one. Always true.
    bool updateStaged(bool masterEnable);
    // Enables or disables at once (documents, IS-04, host); the host's result.
    bool forceSetEnableDsiable(bool enable);
    bool forceEnable();
    VANTREL_NMOS_EXPORT bool forceDisable();  // callable from any host thread
    void forceRtpEnable();
    bool setRtpPayload(cJSON* payloadTypes);

    // Leg setters: false, and nothing changed, when `leg` is not an index of
    // transportParams. No lock; the documents are not touched.
    bool addSourcePort(int leg, int port);
    bool addDestinationPort(int leg, int port);
    bool addDestinationIp(int leg, const char* address);
    bool addSourceIp(int leg, const char* address);
    bool addMulticastIp(int leg, const char* address);
    bool addRtpEnabled(int leg, bool enabled);
    bool addRtpPayload(int leg, int payloadType);
    bool addPepProtocol(int leg, const char* value);
    bool addPepMode(int leg, const char* value);
    bool addPepIv(int leg, const char* value);
    bool addPepKeyGenerator(int leg, const char* value);
    bool addPepKeyVersion(int leg, const char* value);
    bool addPepKeyId(int leg, const char* value);
    bool addPepEcdhSenderPublicKey(int leg, const char* value);
    bool addPepEcdhReceiverPublicKey(int leg, const char* value);
    bool addPepEcdhCurve(int leg, const char* value);
    bool addRtcpEnabled(int leg, bool enabled);
    bool addRtcpDestinationIp(int leg, const char* address);
    bool addRtcpDestinationPort(int leg, int port);
    bool addRtcpSourcePort(int leg, int port);

    // Applies an IS-05 staged PATCH (the request body or a bulk item's
    // "params", which stays the caller's and may be changed in place) and
    // schedules its activation. Node thread.
    PatchStagedResult patchStaged(cJSON* patch, bool fromIs05);
    // The activation timer's callback; `self` is the resource.
    static void onActivation(int fd, short events, void* self) noexcept;
    // Performs the pending activation; false when none is pending or the
    // activation failed. Node thread.
    bool processStaged();

    cJSON* staged = nullptr;  // owned; guarded by stagedMutex
    cJSON* active = nullptr;  // owned; guarded by activeMutex
    Resource::MediaType mediaType = Resource::MediaType::Data;
    std::atomic<bool> is04Active{false};                      // last value written to "subscription"."active"
    ActivationMode pendingActivation = ActivationMode::None;  // node thread only
    // When a scheduled activation is due, on the monotonic clock (nanoseconds);
    // its timer never activates before. Node thread only.
    int64_t activationDeadline = 0;
    event* activationEvent = nullptr;             // owned
    std::vector<TransportParam> transportParams;  // leg 0 primary, leg 1 redundant
    std::string resourceId;                       // the host's id
    bool custom = false;                          // kept for the host
    bool enableOnStartup = false;
    std::vector<std::string> interfaceBindings;  // node interface names, entry i for leg i
    std::mutex activeMutex;
    std::mutex stagedMutex;

protected:
    // The legs' interface bindings, from the configured "interface_bindings"
    // names (null: none configured): each name of a node interface with an
    // address, in the order given; without names, interface 0 and then
    // interface 1 of the node, each when it has an address.
    void bindInterfacesFromConfig(const NodeFacts& node, const cJSON* names);
    // Whether configured leg `index` of `count` is used: only while the node
    // has at least `count` interfaces and interface `index` has an address.
    static bool legAdmitted(const NodeFacts& node, size_t count, size_t index);
    // The first staged document: the template `templateName` with
    // "master_enable" false and an empty "transport_params", which is
    // returned (null when the template cannot be read). Caller holds
    // activeMutex and stagedMutex.
    cJSON* stageFromTemplate(const char* templateName);
    // Stores `value` in `field` of leg `leg`; false, and nothing changed, when
    // the leg does not exist.
    template <typename Field>
    bool setLeg(int leg, Field TransportParam::*field, Field value) {
        if (leg < 0 || static_cast<size_t>(leg) >= transportParams.size()) return false;
        transportParams[static_cast<size_t>(leg)].*field = std::move(value);
        return true;
    }
    // The staged transport file `text` as the PATCH that brought it parsed it,
    // taken out; null when that parse is gone or was of another text. Caller
    // holds stagedMutex.
    std::unique_ptr<Sdp> takeStagedTransportFile(const char* text);

private:
    // Tells the host the resource is off (deactivateResource); its result.
    bool deactivateOnHost();
    // The active document changed (caller holds activeMutex): its new number.
    uint64_t activeDocumentChanged();
    // No change of the active document came after `change`.
    bool isLatestChange(uint64_t change);
    // After a hand-over of active document `change`: while a later change was
    // made meanwhile, hands the current state over again (activate when
    // enabled, else deactivateResource). No lock held by the caller.
    void settleHandOver(uint64_t change);
    // setIs04Active without the re-versioning, which is the caller's when the
    // result is true (it reads the host's clock: never under stagingMutex);
    // with `reconcile`, also when is04Active already holds `active` but the
    // subscription shows otherwise (a PATCH writes the subscription without
    // is04Active).
    bool writeSubscription(bool active, bool clearPeer, bool reconcile);
    // Active "transport_params" = a copy of the staged ones, "auto" resolved.
    // Caller holds activeMutex and stagedMutex.
    void copyStagedLegsToActive();

    // Makes a PATCH's read, merge and store of the staged document (with its
    // IS-04 subscription) one step for forceSetEnableDsiable, which a host
    // thread may run meanwhile: a forced change is never overwritten by a PATCH
    // that copied the staged document before it. Also makes an activation's
    // check that no forced change came after it and its subscription update
    // one step. The host is never called under it.
    std::mutex stagingMutex;
    uint64_t activeChanges = 0;  // guarded by activeMutex
    // The staged transport file as its PATCH parsed it, until a hand-over
    // takes it: a file is parsed once per PATCH. Guarded by stagedMutex.
    std::unique_ptr<Sdp> stagedTransportFile;
};

}  // namespace nmos
}  // namespace vantrel
