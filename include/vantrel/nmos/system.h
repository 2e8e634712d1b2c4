// The hardware and firmware side of the device, implemented by the host.
//
// The library calls these operations from its node thread, its IS-04 peer
// thread, any thread that reads the TAI clock, and the host's own thread that
// calls stop, wait or destroy; implementations must be safe for that. Every
// record is built by its caller with its presets, passed by reference and read
// back after the call. The declaration order is part of the interface.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/nmos/export.h"
#include "vantrel/nmos/sdp.h"
#include "vantrel/nmos/transport_param.h"

struct cJSON;

namespace vantrel {
namespace nmos {

class Node;
class Resource;

class VANTREL_NMOS_EXPORT System {
public:
    class Notification {
    public:
        enum Type : int32_t { TypeFormatChanged = 0, TypeClockChanged = 1 };
        explicit Notification(Type notificationType) : type(notificationType) {}
        virtual ~Notification() = default;
        Type type;
    };

    // The format of the sender with host resource id `id` changed.
    class FormatChangedNotification : public Notification {
    public:
        explicit FormatChangedNotification(std::string senderId)
            : Notification(TypeFormatChanged), id(std::move(senderId)) {}
        std::string id;
    };

    // Kind 1: deactivateResource; kind 2: resourceConfigChanged.
    struct ResourceRequest {
        int32_t kind = 0;
        Resource* resource = nullptr;
    };

    // Kind 0: a sender's or receiver's legs handed over at activation. Built on
    // the library's stack for one call; the host must keep no reference into it.
    struct ActivateResource {
        int32_t kind = 0;
        Resource* resource = nullptr;
        std::unique_ptr<Sdp> sdp;  // receivers: the parsed staged transport file
        std::vector<TransportParam> transportParams;
        std::string sdpText;
        std::string peerId;
    };

    struct ResourceInfo {
        std::string id;
        std::string deviceId;
        bool isSender = false;
        int mediaType = 0;
        std::string flowMediaType;
        std::vector<TransportParam> transportParams;
    };

    // One peer node: one per "_nmos-node._tcp" service (its address and
    // port), so several nodes behind one address are several peers.
    struct NodeServiceInfo {
        std::map<std::string, ResourceInfo> resources;
        std::string host;
        std::string label;
        std::vector<std::string> deviceIds;
        int port = -1;
        std::string reserved;  // left empty by the library
        int numSenders = 0;
        int numReceivers = 0;
        int missedCount = 0;
        std::map<std::string, std::string> tags;
    };

    // Kind 3, resource always null.
    struct PeerNodesChanged {
        int32_t kind = 3;
        Resource* resource = nullptr;
        // Every known peer, keyed by the address and port of its service:
        // "address:port" ("192.0.2.7:8080"; an IPv6 address in brackets),
        // the key Node::getNodeServiceInfo takes.
        std::map<std::string, NodeServiceInfo> nodes;
    };

    struct GetResourceEnabled {
        std::string resourceId;
        bool enabled = false;
        bool isSender = false;
    };

    struct NetworkInterface {
        std::string hostValue;  // copied into Node::Interface, never read by the library
        std::string ip;         // dotted IPv4 text, empty for none
        std::string mac;
    };

    struct GetNetworkInterfaces {
        std::vector<std::string> names;  // primary first
        std::map<std::string, NetworkInterface> interfaces;
        int32_t controlInterfaceCount = 2;
    };

    struct SetPtpDomain {
        int32_t domain = -1;
        int32_t reserved = -1;  // always -1 from the library
    };

    struct GetPtpClockInfo {
        int domain = -1;
        bool locked = false;
        std::string clockIdentity;
    };

    struct SystemTimingInfo {
        std::string resourceId;
        std::string reserved;
        std::string mediaclk;  // text after "a=mediaclk:"
        std::string tsRefclk;  // text after "a=ts-refclk:"
    };

    struct GetVpidCode {
        uint8_t vpidCode = 0;
        std::string resourceId;
    };

    struct GetVideoFormat {
        std::string resourceId;
        int32_t width = -1;
        int32_t height = -1;
        int32_t bitDepth = -1;
        std::string frameRate;  // "NONE": the host has no format
        std::string interlaceMode;
        std::string colorspace;
        std::string packingMode;
        std::string colorimetry;
        std::string transferCharacteristics;
        bool jpegXs = false;
        bool reserved = false;
        bool isSender = true;
    };

    struct GetAudioFormat {
        std::string resourceId;
        int32_t channels = -1;
        std::string sampleMode;
        int32_t sampleRate = -1;
        int32_t packetTime = -1;  // microseconds
        bool isSender = true;
    };

    struct GetTransportParameters {
        std::string resourceId;
        std::vector<TransportParam> transportParams;
        bool isSender = false;
        std::vector<std::string> interfaceBindings;
    };

    struct GetJpegXsVideoInfo {
        std::string resourceId;
        std::string reserved1;
        int bandwidth = -1;
        int packetMode = -1;
        std::string profile;
        std::string level;
        std::string sublevel;
        std::string reserved2;
        uint32_t ssrc = 0;
        int measuredPixClk = -1;
        int vtotal = -1;
        int htotal = -1;
    };

    struct GetTroff {
        std::string resourceId;
        uint32_t troff = 0;
    };

    struct GetVideoTimingInfo {
        std::string resourceId;
        int measuredPixClk = -1;
        int vtotal = -1;
        int htotal = -1;
        std::string profileLevelId;  // H.264: RFC 6184 "profile-level-id", six hex digits; empty when unknown
    };

    struct GetMeasuredSampleRate {
        std::string resourceId;
        int measuredSampleRate = -1;
    };

    // Operations, in their fixed order. Those marked "host only" are never called
    // by the library.
    virtual bool activateResource(ActivateResource& request) = 0;
    virtual bool setTransport(ActivateResource& request) = 0;
    virtual bool deactivateResource(ResourceRequest& request) = 0;
    virtual bool peerNodesChanged(PeerNodesChanged& request) = 0;
    virtual bool privateControl(const std::string& body) = 0;
    virtual bool getResourceEnabled(GetResourceEnabled& request) = 0;
    virtual bool getNetworkInterfaces(GetNetworkInterfaces& request) = 0;
    virtual bool resourceConfigChanged(ResourceRequest& request) = 0;
    virtual bool setPtpDomain(SetPtpDomain& request) = 0;
    virtual bool getPtpDomain(SetPtpDomain& request) = 0;  // host only
    virtual bool getPtpClockInfo(GetPtpClockInfo& request) = 0;
    virtual bool getSystemTimingInfo(SystemTimingInfo& request) = 0;
    virtual bool setSystemTimingInfo(const SystemTimingInfo& request) = 0;  // host only
    virtual bool getTaiTime(timespec& now) = 0;
    virtual bool getUtcTime(timespec& now) = 0;                 // host only
    virtual bool setTaiOffset(int32_t seconds) = 0;             // host only
    virtual bool getFirmwareVersion(std::string& version) = 0;  // host only
    virtual bool reboot() = 0;                                  // host only
    virtual bool getVpidCode(GetVpidCode& request) = 0;
    virtual bool getVideoFormat(GetVideoFormat& request) = 0;
    virtual bool setVideoFormat(const GetVideoFormat& request) = 0;  // host only
    virtual bool getAudioFormat(GetAudioFormat& request) = 0;
    virtual bool getTransportParameters(GetTransportParameters& request) = 0;
    virtual bool setAudioFormat(const GetAudioFormat& request) = 0;                  // host only
    virtual bool setResourceEnabled(const GetResourceEnabled& request) = 0;          // host only
    virtual bool setTransportParameters(const GetTransportParameters& request) = 0;  // host only
    virtual bool getJpegXsVideoInfo(GetJpegXsVideoInfo& request) = 0;
    virtual bool getTroff(GetTroff& request) = 0;
    virtual bool setTroff(const GetTroff& request) = 0;  // host only
    virtual bool getVideoTimingInfo(GetVideoTimingInfo& request) = 0;
    virtual bool setVpidCode(const GetVpidCode& request) = 0;  // host only
    virtual bool getMeasuredSampleRate(GetMeasuredSampleRate& request) = 0;

    // Defaults on the library's side: a host that keeps them is not called for them.
    virtual bool initSystemResources(const cJSON* resourceNames, const cJSON* resources);
    virtual void addHttpRoutes(Node* node);

    virtual ~System() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void wait() = 0;
    virtual bool configureHardwareInterface(const cJSON* settings) = 0;
    virtual std::string getHardwareInterfaceSchema() = 0;  // JSON Schema text, empty for none

    // The node installs its queueing hook here during set-up. Callable from any
    // host thread; the node takes ownership of the notification.
    std::function<void(std::unique_ptr<Notification>)> notificationHandler;
};

}  // namespace nmos
}  // namespace vantrel
