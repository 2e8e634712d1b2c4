/*
 * Stands in for a device by answering the library's operations from maps, logs and settings held
 * in memory under one mutex. Most operations first call record, which locks the mutex, logs the
 * call and returns the configured result, and then lock it again to read or change their own
 * state. Hand-overs and set calls fill a per-resource state that the get calls read back. Measured
 * values come from JSON trees filled in by configureHardwareInterface or setSdpValues, and a value
 * missing there leaves the request's field as it came. Because the mutex is not recursive, record
 * must run before a method takes its own lock, and callbacks run with no lock held.
 */
#include "simulated_system.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include <cjson/cJSON.h>

#include "vantrel/nmos/sender_receiver_base.h"

namespace vantrel_host {

using vantrel::nmos::System;

namespace {

// The host's id of a sender or receiver; "" for any other resource.
std::string hostIdOf(const vantrel::nmos::Resource* resource) {
    using Type = vantrel::nmos::Resource::Type;
    // The type check has to come before the cast below, which is valid only for the two types that
    // derive from SenderReceiverBase.
    if (!resource || (resource->type() != Type::Sender && resource->type() != Type::Receiver)) return "";
    return static_cast<const vantrel::nmos::SenderReceiverBase*>(resource)->resourceId;
}

// Takes ownership of the tree in every case: a non-object is deleted here, an object is deleted by
// the last shared_ptr. cJSON accepts null in both calls, so a failed parse or duplicate can be
// passed straight in and comes back as null.
std::shared_ptr<cJSON> ownedObject(cJSON* tree) {
    if (!cJSON_IsObject(tree)) {
        cJSON_Delete(tree);
        return nullptr;
    }
    return std::shared_ptr<cJSON>(tree, cJSON_Delete);
}

// `field` = the number `key` of `values`, when it has one that fits.
template <typename Field>
void readNumber(const cJSON* values, const char* key, Field& field) {
    // The lookup gives null for a null object and the type test is false for null, so callers may
    // pass the result of sdpValuesOf without checking it.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(values, key);
    if (!cJSON_IsNumber(item)) return;
    const double number = item->valuedouble;
    // The range is tested before the cast because converting a double that does not fit an integer
    // type is undefined. For an int field, 3000000000 is above 2147483647 and leaves the field
    // unchanged, while 1125 is stored.
    if (number >= static_cast<double>(std::numeric_limits<Field>::min()) &&
        number <= static_cast<double>(std::numeric_limits<Field>::max()))
        field = static_cast<Field>(number);
}

// Copies the text into the field, so the field stays valid after the tree is deleted. A missing
// key or a value of another type leaves the field as it was, so callers that want it empty must
// clear it first.
void readText(const cJSON* values, const char* key, std::string& field) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(values, key);
    if (cJSON_IsString(item)) field = item->valuestring;
}

// The measured video timing, which the IPMX and the JPEG XS records share.
template <typename Record>
void readVideoTiming(const cJSON* values, Record& request) {
    readNumber(values, "measured_pix_clk", request.measuredPixClk);
    readNumber(values, "vtotal", request.vtotal);
    readNumber(values, "htotal", request.htotal);
}

}  // namespace

// Shared by all instances and not reset by the destructor, so the bool it points to must outlive
// every instance destroyed while it is set.
bool* SimulatedSystem::destructionFlag = nullptr;

SimulatedSystem::SimulatedSystem() = default;

SimulatedSystem::~SimulatedSystem() {
    if (destructionFlag) *destructionFlag = true;
}

void SimulatedSystem::setNetworkInterfaces(std::vector<std::string> names,
                                           std::map<std::string, NetworkInterface> interfaces,
                                           int controlInterfaceCount) {
    std::lock_guard<std::mutex> lock(mutex);
    networkInterfaces.names = std::move(names);
    networkInterfaces.interfaces = std::move(interfaces);
    networkInterfaces.controlInterfaceCount = controlInterfaceCount;
    // Without this, a later configureHardwareInterface could replace the given interfaces with
    // those it reads from the operating system.
    fromOperatingSystem = false;
}

// Only sets the mode; the interfaces already stored are still answered until the next
// configureHardwareInterface.
void SimulatedSystem::useOperatingSystemInterfaces(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex);
    fromOperatingSystem = enabled;
}

// Changes what the operation returns, not what it does: with "setPtpDomain" set to false,
// setPtpDomain returns false but still logs the domain. It has no effect on getSystemTimingInfo,
// getTaiTime or getHardwareInterfaceSchema, which do not return the recorded result.
void SimulatedSystem::setResult(const std::string& operation, bool result) {
    std::lock_guard<std::mutex> lock(mutex);
    results[operation] = result;
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// adding calls.
std::vector<std::string> SimulatedSystem::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return callLog.copy();
}

int SimulatedSystem::callCount(const std::string& operation) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = callCounts.find(operation);
    // Looks up with find because operator[] would insert an entry and is not available in a const
    // method; an operation not yet called counts as 0.
    return found == callCounts.end() ? 0 : found->second;
}

std::vector<System::SetPtpDomain> SimulatedSystem::ptpDomains() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ptpDomainLog.copy();
}

std::string SimulatedSystem::lastHardwareInterface() const {
    std::lock_guard<std::mutex> lock(mutex);
    return hardwareInterface;
}

std::vector<std::string> SimulatedSystem::privateControls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return privateControlLog.copy();
}

std::vector<System::ResourceRequest> SimulatedSystem::configChanges() const {
    std::lock_guard<std::mutex> lock(mutex);
    return configChangeLog.copy();
}

void SimulatedSystem::setHardwareInterfaceSchema(std::string schema) {
    std::lock_guard<std::mutex> lock(mutex);
    hardwareInterfaceSchema = std::move(schema);
}

std::vector<SimulatedSystem::HandOver> SimulatedSystem::handOvers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handOverLog.copy();
}

bool SimulatedSystem::recordHandOver(const std::string& operation, const ActivateResource& request) {
    HandOver handOver;
    handOver.operation = operation;
    // The log holds a bare pointer, which does not keep the resource alive; the id stored next is
    // a string of its own and can be used without it.
    handOver.resource = request.resource;
    handOver.resourceId = hostIdOf(request.resource);
    handOver.transportParams = request.transportParams;
    handOver.sdpText = request.sdpText;
    handOver.peerId = request.peerId;
    handOver.hasSdp = request.sdp != nullptr;
    handOver.sdpStreams = request.sdp ? request.sdp->streams.size() : 0;
    // Must stay ahead of the lock below, since record locks the same mutex. The state is updated
    // even when the configured result is false.
    const bool result = record(operation);
    std::lock_guard<std::mutex> lock(mutex);
    // Creates the state on the first hand-over for this id; later ones replace the legs and keep
    // the stored formats.
    ResourceState& state = resources[handOver.resourceId];
    state.hasTransport = true;
    state.transportParams = handOver.transportParams;
    // setTransport leaves the flag alone, so new legs neither enable nor disable the resource.
    if (operation == "activateResource") state.enabled = true;
    // Moved from last, because the lines above still read its id and legs.
    handOverLog.push_back(std::move(handOver));
    return result;
}

// The pointer to member selects the video or the audio slot, so one body serves both formats. It
// locks the mutex itself and must be called without it.
template <typename Format>
bool SimulatedSystem::answerFormat(std::optional<Format> ResourceState::*format, Format& request) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = resources.find(request.resourceId);
    // A resource can be known without having a format, for example after only setResourceEnabled,
    // so both cases are tested. The request is untouched when this returns false.
    if (found == resources.end() || !(found->second.*format)) return false;
    // What the library asks with stays its own.
    Format answer = *(found->second.*format);
    // The stored format is the whole request of an earlier set call, including its id and
    // direction; these two lines put the asker's values back before the copy overwrites the
    // request.
    answer.resourceId = request.resourceId;
    answer.isSender = request.isSender;
    request = answer;
    return true;
}

template <typename Format>
void SimulatedSystem::storeFormat(std::optional<Format> ResourceState::*format, const Format& request) {
    std::lock_guard<std::mutex> lock(mutex);
    resources[request.resourceId].*format = request;
}

void SimulatedSystem::setPeerNodesObserver(std::function<void(const PeerNodesChanged&)> observer) {
    std::lock_guard<std::mutex> lock(mutex);
    peerNodesObserver = std::move(observer);
}

// Locks the mutex and releases it on return, so a caller already holding it would lock it twice.
// The name goes to the bounded log and to the unbounded count: after 300 calls of one operation
// the log holds 256 names and the count says 300. An operation without a configured result
// succeeds.
bool SimulatedSystem::record(const std::string& operation) {
    std::lock_guard<std::mutex> lock(mutex);
    callLog.push_back(operation);
    ++callCounts[operation];
    auto found = results.find(operation);
    return found == results.end() ? true : found->second;
}

bool readInterfaceFromOs(const std::string& name, System::NetworkInterface& out) {
    // The datagram socket serves only as a handle for the two ioctl queries; nothing is sent
    // through it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 characters into the zeroed structure, so the last byte stays
    // zero and ends the name.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool found = false;
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        out.ip = text;
        found = true;
    }
    // Address and hardware address share a union in ifreq, so the first answer is cleared and the
    // name written again before the second query.
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
        // Read as unsigned char because a signed byte of 0x80 or more would be sign-extended when
        // passed to snprintf and print more than two digits.
        const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        // Six pairs of digits, five dashes and the terminating zero: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5]);
        out.mac = text;
        found = true;
    }
    close(fd);
    return found;
}

bool SimulatedSystem::activateResource(ActivateResource& request) {
    return recordHandOver("activateResource", request);
}
bool SimulatedSystem::setTransport(ActivateResource& request) { return recordHandOver("setTransport", request); }

bool SimulatedSystem::deactivateResource(ResourceRequest& request) {
    const bool result = record("deactivateResource");
    std::lock_guard<std::mutex> lock(mutex);
    // Clears only the flag; legs and formats stay, so getTransportParameters still answers with
    // the last legs.
    resources[hostIdOf(request.resource)].enabled = false;
    return result;
}

bool SimulatedSystem::peerNodesChanged(PeerNodesChanged& request) {
    std::function<void(const PeerNodesChanged&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The observer is copied under the lock and called without it, so it may call methods of
        // this object that lock the mutex, and replacing it meanwhile does not destroy the
        // function being run.
        observer = peerNodesObserver;
    }
    if (observer) observer(request);
    // Recorded after the observer returns, so once callCount includes this call, the observer has
    // finished with it.
    return record("peerNodesChanged");
}
bool SimulatedSystem::privateControl(const std::string& body) {
    const bool result = record("privateControl");
    std::lock_guard<std::mutex> lock(mutex);
    privateControlLog.push_back(body);
    return result;
}

bool SimulatedSystem::getResourceEnabled(GetResourceEnabled& request) {
    const bool result = record("getResourceEnabled");
    std::lock_guard<std::mutex> lock(mutex);
    auto found = resources.find(request.resourceId);
    // The enable state goes into the request, while the return value is only the configured
    // result. An unknown resource counts as disabled.
    request.enabled = found != resources.end() && found->second.enabled;
    return result;
}

bool SimulatedSystem::getNetworkInterfaces(GetNetworkInterfaces& request) {
    bool result = record("getNetworkInterfaces");
    std::lock_guard<std::mutex> lock(mutex);
    request = networkInterfaces;
    return result;
}

bool SimulatedSystem::resourceConfigChanged(ResourceRequest& request) {
    const bool result = record("resourceConfigChanged");
    std::lock_guard<std::mutex> lock(mutex);
    configChangeLog.push_back(request);
    return result;
}

bool SimulatedSystem::setPtpDomain(SetPtpDomain& request) {
    bool result = record("setPtpDomain");
    std::lock_guard<std::mutex> lock(mutex);
    ptpDomainLog.push_back(request);
    return result;
}

bool SimulatedSystem::getPtpDomain(SetPtpDomain& request) {
    bool result = record("getPtpDomain");
    std::lock_guard<std::mutex> lock(mutex);
    // Answers the last domain the node set and leaves the request alone before the first one. The
    // "domain" of the PTP settings is not used here, only in getPtpClockInfo.
    if (!ptpDomainLog.empty()) request = ptpDomainLog.back();
    return result;
}

bool SimulatedSystem::getPtpClockInfo(GetPtpClockInfo& request) {
    bool result = record("getPtpClockInfo");
    std::lock_guard<std::mutex> lock(mutex);
    // The configured domain wins: with 10 in the settings and 5 set by the node the answer is 10,
    // and without the setting it is 5.
    if (ptpDomain)
        request.domain = *ptpDomain;
    else
        request.domain = ptpDomainLog.empty() ? 127 : ptpDomainLog.back().domain;
    request.locked = ptpLocked;
    request.clockIdentity = ptpClockIdentity;
    return result;
}

// Only for a sender whose values name a clock text: the library derives the
// lines otherwise.
bool SimulatedSystem::getSystemTimingInfo(SystemTimingInfo& request) {
    // The configured result is dropped, since the return value tells whether this resource has
    // clock texts.
    record("getSystemTimingInfo");
    std::lock_guard<std::mutex> lock(mutex);
    const cJSON* values = sdpValuesOf(request.resourceId);
    // One text is enough to answer true; the other then keeps what the request came with.
    if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(values, "mediaclk")) &&
        !cJSON_IsString(cJSON_GetObjectItemCaseSensitive(values, "ts_refclk")))
        return false;
    readText(values, "mediaclk", request.mediaclk);
    readText(values, "ts_refclk", request.tsRefclk);
    return true;
}

bool SimulatedSystem::setSystemTimingInfo(const SystemTimingInfo&) { return record("setSystemTimingInfo"); }

// No method sets the clock running again. Calling this again moves it to the new time.
void SimulatedSystem::setTaiTime(const timespec& now) {
    std::lock_guard<std::mutex> lock(mutex);
    taiFixed = true;
    fixedTai = now;
}

bool SimulatedSystem::getTaiTime(timespec& now) {
    // Called from many threads and often: not recorded.
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> lock(mutex);
    // The fixed time is returned as given, before the offset is added, so setTaiOffset has no
    // effect on it.
    if (taiFixed) {
        now = fixedTai;
        return true;
    }
    // With the offset of 37, a system clock reading of 1000 s becomes 1037 s; the nanoseconds stay
    // the same.
    now.tv_sec += taiOffset;
    return true;
}

// Follows the system clock even when setTaiTime has fixed the TAI time.
bool SimulatedSystem::getUtcTime(timespec& now) {
    clock_gettime(CLOCK_REALTIME, &now);
    return record("getUtcTime");
}

bool SimulatedSystem::setTaiOffset(int32_t seconds) {
    bool result = record("setTaiOffset");
    std::lock_guard<std::mutex> lock(mutex);
    taiOffset = seconds;
    return result;
}

bool SimulatedSystem::getFirmwareVersion(std::string& version) {
    version = "simulated-1.0";
    return record("getFirmwareVersion");
}

bool SimulatedSystem::reboot() { return record("reboot"); }

bool SimulatedSystem::getVpidCode(GetVpidCode& request) {
    const bool result = record("getVpidCode");
    std::lock_guard<std::mutex> lock(mutex);
    readNumber(sdpValuesOf(request.resourceId), "vpid_code", request.vpidCode);
    return result;
}

bool SimulatedSystem::getVideoFormat(GetVideoFormat& request) {
    const bool result = record("getVideoFormat");
    // No lock is taken here because answerFormat locks the mutex itself.
    if (!answerFormat(&ResourceState::videoFormat, request)) request.frameRate = "NONE";  // none detected for it
    return result;
}

bool SimulatedSystem::setVideoFormat(const GetVideoFormat& request) {
    const bool result = record("setVideoFormat");
    storeFormat(&ResourceState::videoFormat, request);
    return result;
}

bool SimulatedSystem::getAudioFormat(GetAudioFormat& request) {
    const bool result = record("getAudioFormat");
    answerFormat(&ResourceState::audioFormat, request);  // nothing known: the presets stay
    return result;
}

bool SimulatedSystem::getTransportParameters(GetTransportParameters& request) {
    const bool result = record("getTransportParameters");
    std::lock_guard<std::mutex> lock(mutex);
    auto found = resources.find(request.resourceId);
    // The flag, not the size of the vector, tells whether legs are known, so a hand-over with no
    // legs is answered as an empty list instead of leaving the request's own.
    if (found != resources.end() && found->second.hasTransport) request.transportParams = found->second.transportParams;
    return result;
}

bool SimulatedSystem::setAudioFormat(const GetAudioFormat& request) {
    const bool result = record("setAudioFormat");
    storeFormat(&ResourceState::audioFormat, request);
    return result;
}

bool SimulatedSystem::setResourceEnabled(const GetResourceEnabled& request) {
    const bool result = record("setResourceEnabled");
    std::lock_guard<std::mutex> lock(mutex);
    // Writes the same flag as activateResource and deactivateResource, so getResourceEnabled
    // reports whichever came last.
    resources[request.resourceId].enabled = request.enabled;
    return result;
}

bool SimulatedSystem::setTransportParameters(const GetTransportParameters& request) {
    const bool result = record("setTransportParameters");
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the legs that a hand-over stored but adds no entry to the hand-over log.
    ResourceState& state = resources[request.resourceId];
    state.hasTransport = true;
    state.transportParams = request.transportParams;
    return result;
}

bool SimulatedSystem::getJpegXsVideoInfo(GetJpegXsVideoInfo& request) {
    const bool result = record("getJpegXsVideoInfo");
    std::lock_guard<std::mutex> lock(mutex);
    // The pointer belongs to the sdpValues map, so the lock is held until the last field is read;
    // setSdpValues on another thread could otherwise delete the tree.
    const cJSON* values = sdpValuesOf(request.resourceId);
    readNumber(values, "bandwidth", request.bandwidth);
    readNumber(values, "packet_mode", request.packetMode);
    readText(values, "profile", request.profile);
    readText(values, "level", request.level);
    readText(values, "sublevel", request.sublevel);
    readNumber(values, "ssrc", request.ssrc);
    readVideoTiming(values, request);
    return result;
}

bool SimulatedSystem::getTroff(GetTroff& request) {
    const bool result = record("getTroff");
    std::lock_guard<std::mutex> lock(mutex);
    readNumber(sdpValuesOf(request.resourceId), "troff", request.troff);
    return result;
}

// The value is recorded as a call but not stored; getTroff keeps answering from the SDP values.
// setVpidCode works the same way.
bool SimulatedSystem::setTroff(const GetTroff&) { return record("setTroff"); }

bool SimulatedSystem::getVideoTimingInfo(GetVideoTimingInfo& request) {
    const bool result = record("getVideoTimingInfo");
    std::lock_guard<std::mutex> lock(mutex);
    const cJSON* values = sdpValuesOf(request.resourceId);
    readVideoTiming(values, request);
    readText(values, "profile_level_id", request.profileLevelId);
    return result;
}

bool SimulatedSystem::setVpidCode(const GetVpidCode&) { return record("setVpidCode"); }

bool SimulatedSystem::getMeasuredSampleRate(GetMeasuredSampleRate& request) {
    const bool result = record("getMeasuredSampleRate");
    std::lock_guard<std::mutex> lock(mutex);
    readNumber(sdpValuesOf(request.resourceId), "measured_sample_rate", request.measuredSampleRate);
    return result;
}
bool SimulatedSystem::start() {
    const bool result = record("start");
    bool reportClock;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied out so that the handler below runs without the lock and may query the clock
        // through getPtpClockInfo. The flag is set by configureHardwareInterface, which therefore
        // has to run before start for the report to be sent. The report does not depend on the
        // configured result.
        reportClock = ptpConfigured;
    }
    // A device reports its PTP state once it runs, as it does every later change.
    if (reportClock && notificationHandler)
        notificationHandler(std::make_unique<Notification>(Notification::TypeClockChanged));
    return result;
}
void SimulatedSystem::stop() { record("stop"); }
void SimulatedSystem::wait() { record("wait"); }

bool SimulatedSystem::configureHardwareInterface(const cJSON* settings) {
    bool result = record("configureHardwareInterface");
    char* printed = cJSON_PrintUnformatted(settings);
    std::lock_guard<std::mutex> lock(mutex);
    // cJSON returns null when printing fails, and a std::string must not be built from null. The
    // text is copied, so the buffer can be freed right away.
    hardwareInterface = printed ? printed : "";
    free(printed);
    if (fromOperatingSystem) {
        // "control_interfaces": the names of the control interfaces, primary first.
        networkInterfaces = GetNetworkInterfaces{};
        const cJSON* names = cJSON_GetObjectItemCaseSensitive(settings, "control_interfaces");
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, names) {
            if (!cJSON_IsString(entry)) continue;
            // A new object for each name, so an interface with only a MAC does not take over the
            // address of the one before.
            NetworkInterface found;
            if (!readInterfaceFromOs(entry->valuestring, found)) continue;
            networkInterfaces.names.push_back(entry->valuestring);
            networkInterfaces.interfaces[entry->valuestring] = found;
        }
        // Counts the interfaces found, not the names listed: if two names are listed and the
        // system knows one, the count is 1. The order of the settings is kept among those found.
        networkInterfaces.controlInterfaceCount = static_cast<int32_t>(networkInterfaces.names.size());
    }
    const cJSON* ptp = cJSON_GetObjectItemCaseSensitive(settings, "ptp");
    ptpConfigured = cJSON_IsObject(ptp);
    // Called even when "ptp" is missing: the null then resets the clock to unlocked, with no
    // identity and no configured domain.
    storePtpClock(ptp);
    // Each configuration replaces all SDP values, including those given through setSdpValues.
    sdpValues.clear();
    const cJSON* values = nullptr;
    cJSON_ArrayForEach(values, cJSON_GetObjectItemCaseSensitive(settings, "sdp_values")) {
        // A deep copy, because the settings tree belongs to the caller while these values are read
        // by later queries.
        std::shared_ptr<cJSON> copy = ownedObject(cJSON_Duplicate(values, true));
        // The child's key is the resource id. Elements of an array have no key and are skipped, as
        // are values that are not objects.
        if (copy && values->string) sdpValues[values->string] = copy;
    }
    return result;
}

// Parses before locking to keep the lock short. A text that does not parse gives null, which
// resets the clock state. It does not change whether start reports the clock, and sends no
// notification itself.
void SimulatedSystem::setPtpClock(const std::string& settings) {
    cJSON* parsed = cJSON_Parse(settings.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    storePtpClock(parsed);
    cJSON_Delete(parsed);
}

void SimulatedSystem::storePtpClock(const cJSON* settings) {
    ptpLocked = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(settings, "locked"));
    // readText leaves the field unchanged when the key is missing, so the old identity would
    // survive without this.
    ptpClockIdentity.clear();
    readText(settings, "clock_identity", ptpClockIdentity);
    int domain = 0;
    // Keeps a configured domain of 0 apart from no domain: the first is stored as 0, the second as
    // nullopt, which lets getPtpClockInfo use the node's domain.
    const bool hasDomain = cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(settings, "domain"));
    readNumber(settings, "domain", domain);
    ptpDomain = hasDomain ? std::optional<int>(domain) : std::nullopt;
}

void SimulatedSystem::setSdpValues(const std::string& resourceId, const std::string& values) {
    std::shared_ptr<cJSON> parsed = ownedObject(cJSON_Parse(values.c_str()));
    std::lock_guard<std::mutex> lock(mutex);
    // The new object replaces the old one without merging: after {"vtotal": 1125}, setting
    // {"troff": 1234} leaves only "troff". Text that is not an object removes the entry.
    if (parsed)
        sdpValues[resourceId] = parsed;
    else
        sdpValues.erase(resourceId);
}

// The pointer is owned by the map and is valid only while the caller holds the mutex, which this
// method does not take itself.
const cJSON* SimulatedSystem::sdpValuesOf(const std::string& resourceId) const {
    auto found = sdpValues.find(resourceId);
    return found == sdpValues.end() ? nullptr : found->second.get();
}

std::string SimulatedSystem::getHardwareInterfaceSchema() {
    record("getHardwareInterfaceSchema");
    std::lock_guard<std::mutex> lock(mutex);
    return hardwareInterfaceSchema;
}

}  // namespace vantrel_host
