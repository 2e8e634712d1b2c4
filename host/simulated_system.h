// A System without hardware: the reference host's and the tests' stand-in for
// a device. It records every operation it is asked for (thread-safe; each log
// keeps its last kLogEntriesKept entries, and the counts stay exact), answers
// with plausible values, keeps a TAI clock (which a test may stop at a time of
// its choosing), and takes its control interfaces either from the operating
// system (by name) or as given. For each sender and receiver (by its host
// resource id) it keeps what the library last handed over or the host set:
// the legs, the enable state and the video or audio format, and answers the
// library's queries from that. What the device measures for a sender's SDP
// transport file (TROFF, video timing, JPEG XS values, measured sample rate,
// VPID code, host-made clock texts) and its PTP state come from the
// "hw-interface" settings:
//
//   "ptp": {"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 127},
//   "sdp_values": {"<resource_id>": {"troff": 1234, "measured_pix_clk": 148500000,
//       "vtotal": 1125, "htotal": 2200, "bandwidth": 200000, "packet_mode": 0,
//       "profile": "High444.12", "level": "2k-1", "sublevel": "Sublev3bpp", "ssrc": 7,
//       "measured_sample_rate": 48000, "vpid_code": 133, "profile_level_id": "42e01f",
//       "mediaclk": "direct=0", "ts_refclk": "localmac=02-00-00-00-00-01"}}
//
// A value not given keeps the library's preset; "mediaclk" or "ts_refclk"
// makes the host give both clock texts itself. Without "domain" the PTP
// domain is the one the node set (127 before it sets one). With "ptp"
// configured, start reports the PTP state as a clock change.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/nmos/system.h"

namespace vantrel_host {

// The last `kLogEntriesKept` entries of one log, oldest first.
template <typename Entry>
class RecentLog {
public:
    static constexpr size_t kLogEntriesKept = 256;

    void push_back(Entry entry) {
        if (entries.size() == kLogEntriesKept) entries.pop_front();
        entries.push_back(std::move(entry));
    }
    bool empty() const { return entries.empty(); }
    const Entry& back() const { return entries.back(); }
    std::vector<Entry> copy() const { return std::vector<Entry>(entries.begin(), entries.end()); }

private:
    std::deque<Entry> entries;
};

class SimulatedSystem : public vantrel::nmos::System {
public:
    static constexpr size_t kLogEntriesKept = RecentLog<std::string>::kLogEntriesKept;

    // One hand-over of a sender's or receiver's legs, as the host received it.
    struct HandOver {
        std::string operation;  // "activateResource" or "setTransport"
        const vantrel::nmos::Resource* resource = nullptr;
        std::string resourceId;  // the resource's host id
        std::vector<vantrel::nmos::TransportParam> transportParams;
        std::string sdpText;
        std::string peerId;
        bool hasSdp = false;    // a parsed transport file came along
        size_t sdpStreams = 0;  // its streams
    };

    SimulatedSystem();
    ~SimulatedSystem() override;

    // Interfaces answered by getNetworkInterfaces, exactly as given.
    void setNetworkInterfaces(std::vector<std::string> names, std::map<std::string, NetworkInterface> interfaces,
                              int controlInterfaceCount);
    // Interfaces named in the "hw-interface" settings, read from the OS at
    // configureHardwareInterface: address (SIOCGIFADDR) and MAC (SIOCGIFHWADDR).
    void useOperatingSystemInterfaces(bool enabled);
    // Result of a bool operation by name (default true).
    void setResult(const std::string& operation, bool result);
    // From now on getTaiTime answers exactly `now` (the clock stands still).
    void setTaiTime(const timespec& now);
    // The PTP state and a sender's SDP values, as the "ptp" and "sdp_values"
    // settings give them (JSON object texts; "" or not an object: none).
    void setPtpClock(const std::string& settings);
    void setSdpValues(const std::string& resourceId, const std::string& values);

    std::vector<std::string> calls() const;             // the last operation names, in call order
    int callCount(const std::string& operation) const;  // every call since construction
    std::vector<SetPtpDomain> ptpDomains() const;
    std::string lastHardwareInterface() const;           // printed "hw-interface" object
    std::vector<std::string> privateControls() const;    // the bodies, in call order
    std::vector<ResourceRequest> configChanges() const;  // resourceConfigChanged requests, in call order
    // What getHardwareInterfaceSchema answers (by default {"type":"object"}).
    void setHardwareInterfaceSchema(std::string schema);
    std::vector<HandOver> handOvers() const;  // in call order
    // Hands every set of peer nodes told to `observer` (on the node's peer
    // thread, no lock held). The sets themselves are not kept: each holds
    // every peer.
    void setPeerNodesObserver(std::function<void(const PeerNodesChanged&)> observer);
    static bool* destructionFlag;  // when set, the destructor writes true there

    bool activateResource(ActivateResource& request) override;
    bool setTransport(ActivateResource& request) override;
    bool deactivateResource(ResourceRequest& request) override;
    bool peerNodesChanged(PeerNodesChanged& request) override;
    bool privateControl(const std::string& body) override;
    bool getResourceEnabled(GetResourceEnabled& request) override;
    bool getNetworkInterfaces(GetNetworkInterfaces& request) override;
    bool resourceConfigChanged(ResourceRequest& request) override;
    bool setPtpDomain(SetPtpDomain& request) override;
    bool getPtpDomain(SetPtpDomain& request) override;
    bool getPtpClockInfo(GetPtpClockInfo& request) override;
    bool getSystemTimingInfo(SystemTimingInfo& request) override;
    bool setSystemTimingInfo(const SystemTimingInfo& request) override;
    bool getTaiTime(timespec& now) override;
    bool getUtcTime(timespec& now) override;
    bool setTaiOffset(int32_t seconds) override;
    bool getFirmwareVersion(std::string& version) override;
    bool reboot() override;
    bool getVpidCode(GetVpidCode& request) override;
    bool getVideoFormat(GetVideoFormat& request) override;
    bool setVideoFormat(const GetVideoFormat& request) override;
    bool getAudioFormat(GetAudioFormat& request) override;
    bool getTransportParameters(GetTransportParameters& request) override;
    bool setAudioFormat(const GetAudioFormat& request) override;
    bool setResourceEnabled(const GetResourceEnabled& request) override;
    bool setTransportParameters(const GetTransportParameters& request) override;
    bool getJpegXsVideoInfo(GetJpegXsVideoInfo& request) override;
    bool getTroff(GetTroff& request) override;
    bool setTroff(const GetTroff& request) override;
    bool getVideoTimingInfo(GetVideoTimingInfo& request) override;
    bool setVpidCode(const GetVpidCode& request) override;
    bool getMeasuredSampleRate(GetMeasuredSampleRate& request) override;
    bool start() override;
    void stop() override;
    void wait() override;
    bool configureHardwareInterface(const cJSON* settings) override;
    std::string getHardwareInterfaceSchema() override;

private:
    // What the device holds for one sender or receiver.
    struct ResourceState {
        bool enabled = false;
        bool hasTransport = false;
        std::vector<vantrel::nmos::TransportParam> transportParams;
        std::optional<GetVideoFormat> videoFormat;
        std::optional<GetAudioFormat> audioFormat;
    };

    bool record(const std::string& operation);  // returns the configured result
    // Records the hand-over and keeps its legs (and, for an activation, the
    // enabled state); the configured result.
    bool recordHandOver(const std::string& operation, const ActivateResource& request);
    // The stored format of the request's resource, into the request; false
    // when there is none.
    template <typename Format>
    bool answerFormat(std::optional<Format> ResourceState::*format, Format& request);
    template <typename Format>
    void storeFormat(std::optional<Format> ResourceState::*format, const Format& request);

    // The SDP values of a sender, under the mutex; null when none are set.
    const cJSON* sdpValuesOf(const std::string& resourceId) const;
    void storePtpClock(const cJSON* settings);  // caller holds the mutex

    mutable std::mutex mutex;
    RecentLog<std::string> callLog;
    std::map<std::string, int> callCounts;  // by operation
    std::map<std::string, bool> results;
    RecentLog<SetPtpDomain> ptpDomainLog;
    RecentLog<HandOver> handOverLog;
    std::map<std::string, ResourceState> resources;  // by host resource id
    std::string hardwareInterface;
    std::string hardwareInterfaceSchema = "{\"type\":\"object\"}";
    RecentLog<std::string> privateControlLog;
    RecentLog<ResourceRequest> configChangeLog;
    std::function<void(const PeerNodesChanged&)> peerNodesObserver;
    bool fromOperatingSystem = false;
    GetNetworkInterfaces networkInterfaces;
    int32_t taiOffset = 37;  // TAI - UTC, seconds
    bool taiFixed = false;
    timespec fixedTai{};
    bool ptpConfigured = false;  // "hw-interface" has a "ptp" object
    bool ptpLocked = false;
    std::string ptpClockIdentity;
    std::optional<int> ptpDomain;                             // none: the node's
    std::map<std::string, std::shared_ptr<cJSON>> sdpValues;  // by host resource id
};

// Reads address and MAC of `name` from the OS; false when it has neither.
bool readInterfaceFromOs(const std::string& name, vantrel::nmos::System::NetworkInterface& out);

}  // namespace vantrel_host
