// A System without hardware: the reference host's and the tests' stand-in for
// a device. It records every operation it is asked for (thread-safe), answers
// with plausible values, keeps a TAI clock (which a test may stop at a time of
// its choosing), and takes its control interfaces either from the operating
// system (by name) or as given.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/nmos/system.h"

namespace vantrel_host {

class SimulatedSystem : public vantrel::nmos::System {
public:
    SimulatedSystem();
    ~SimulatedSystem() override;

    // Interfaces answered by getNetworkInterfaces, exactly as given.
    void setNetworkInterfaces(std::vector<std::string> names,
                              std::map<std::string, NetworkInterface> interfaces, int controlInterfaceCount);
    // Interfaces named in the "hw-interface" settings, read from the OS at
    // configureHardwareInterface: address (SIOCGIFADDR) and MAC (SIOCGIFHWADDR).
    void useOperatingSystemInterfaces(bool enabled);
    // Result of a bool operation by name (default true).
    void setResult(const std::string& operation, bool result);
    // From now on getTaiTime answers exactly `now` (the clock stands still).
    void setTaiTime(const timespec& now);

    std::vector<std::string> calls() const;  // operation names in call order
    int callCount(const std::string& operation) const;
    std::vector<SetPtpDomain> ptpDomains() const;
    std::string lastHardwareInterface() const;  // printed "hw-interface" object
    // Every set of peer nodes the node told, oldest first.
    std::vector<PeerNodesChanged> peerNodeSets() const;
    // Also hands every set told to `observer` (on the node's peer thread, no
    // lock held).
    void setPeerNodesObserver(std::function<void(const PeerNodesChanged&)> observer);
    static bool* destructionFlag;               // when set, the destructor writes true there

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
    bool record(const std::string& operation);  // returns the configured result

    mutable std::mutex mutex;
    std::vector<std::string> callLog;
    std::map<std::string, bool> results;
    std::vector<SetPtpDomain> ptpDomainLog;
    std::string hardwareInterface;
    std::vector<PeerNodesChanged> peerNodeLog;
    std::function<void(const PeerNodesChanged&)> peerNodesObserver;
    bool fromOperatingSystem = false;
    GetNetworkInterfaces networkInterfaces;
    int32_t taiOffset = 37;  // TAI - UTC, seconds
    bool taiFixed = false;
    timespec fixedTai{};
};

// Reads address and MAC of `name` from the OS; false when it has neither.
bool readInterfaceFromOs(const std::string& name, vantrel::nmos::System::NetworkInterface& out);

}  // namespace vantrel_host
