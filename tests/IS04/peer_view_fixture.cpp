#include "peer_view_fixture.h"

#include <chrono>
#include <thread>

#include "IS04/is04.h"
#include "IS04/is04_internal.h"

namespace is04_test {

namespace {

constexpr auto kScanLimit = std::chrono::seconds(30);
constexpr const char* kScanDone = "scan done\n";

// The two streams of B's video sender: 239.1.1.1:5004 and 239.1.1.2:5006.
constexpr const char* kVideoSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=B video\r\nt=0 0\r\na=group:DUP primary secondary\r\n"
    "m=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/64\r\na=source-filter: incl IN IP4 239.1.1.1 127.0.0.2\r\n"
    "a=rtpmap:96 raw/90000\r\na=mid:primary\r\n"
    "m=video 5006 RTP/AVP 96\r\nc=IN IP4 239.1.1.2/64\r\na=source-filter: incl IN IP4 239.1.1.2 127.0.0.12\r\n"
    "a=rtpmap:96 raw/90000\r\na=mid:secondary\r\n";

std::string jsonString(const std::string& text) {
    cJSON* string = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(string);
    std::string result = printed;
    cJSON_free(printed);
    cJSON_Delete(string);
    return result;
}

}  // namespace

std::string peerB(const std::string& label, const std::string& senderLabel, const std::string& overrides) {
    return std::string(R"({"id": ")") + kPeerNodeId + R"(", "label": )" + jsonString(label) + R"(,
        "devices": [{"id": ")" + kPeerDevice + R"(", "label": "B device", "tags": {"room": ["studio 1"]}},
                    {"id": ")" + kPeerSecondDevice + R"(", "label": "B spare"}],
        "senders": [
          {"id": ")" + kVideoSender + R"(", "label": )" + jsonString(senderLabel) + R"(,
           "tags": {"purpose": ["program"]},
           "legs": [{"source_ip": "127.0.0.2", "destination_ip": "auto", "source_port": 5004,
                     "destination_port": 5004, "rtp_enabled": true,
                     "ext_privacy_protocol": "RTP", "ext_privacy_key_id": "0102"},
                    {"source_ip": "127.0.0.12", "destination_ip": "239.1.1.2", "source_port": 5006,
                     "destination_port": "auto", "rtp_enabled": true}],
           "sdp": )" + jsonString(kVideoSdp) + R"(},
          {"id": ")" + kAudioSender + R"(", "label": "B audio", "flow": {"format": "audio"},
           "legs": [{"source_ip": "127.0.0.2", "destination_ip": "239.1.2.1", "source_port": 5008,
                     "destination_port": 5008, "rtp_enabled": false}]}],
        "receivers": [
          {"id": ")" + kVideoReceiver + R"(", "label": "B video in", "format": "video",
           "legs": [{"interface_ip": "192.0.2.20", "multicast_ip": "239.1.3.1", "source_ip": null,
                     "destination_port": 5010, "rtp_enabled": true}]},
          {"id": ")" + kAudioReceiver + R"(", "label": "B audio in", "format": "audio",
           "legs": [{"interface_ip": "auto", "destination_port": "auto", "rtp_enabled": false}]}],
        "overrides": {)" + overrides + "}}";
}

vantrel::ServiceInfo peerService(const std::string& address, int port, bool changed, const std::string& apiVersion) {
    vantrel::ServiceInfo service;
    service.address = address;
    service.name = "peer-" + address + ".local";
    service.port = port;
    service.apiVersion = apiVersion;
    service.apiVersions = {"v1.2", "v1.3"};
    service.changed = changed;
    return service;
}

void PeerViewTest::TearDown() {
    running.reset();
    if (node) vantrel::nmos::nmos_node_destroy(node);
}

void PeerViewTest::startNode(const std::string& nodeMembers) {
    application.interfaces = {{"lo", "127.0.0.1", "02-00-5e-00-53-01"}, {"vother", "127.0.0.9", "02-00-5e-00-53-02"}};
    node = vantrel_test::createNode(
        application, {vantrel_test::nodeConfig(nodeMembers, R"("dns-sd": {"enable_unicast": false,
                                                                         "enable_multicast": false})")});
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    running = std::make_unique<vantrel_test::RunningNode>(node);
    ASSERT_TRUE(running->waitUntilRunning());
}

void PeerViewTest::scan(const std::vector<vantrel::ServiceInfo>& services) {
    const size_t before = log.occurrences(kScanDone);
    vantrel::on_node_services_discovered(node, services);
    const auto deadline = std::chrono::steady_clock::now() + kScanLimit;
    while (log.occurrences(kScanDone) == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no scan";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<vantrel::nmos::System::NodeServiceInfo> PeerViewTest::record(const std::string& address) {
    vantrel::nmos::System::NodeServiceInfo info;
    if (!node->getNodeServiceInfo(address, info)) return std::nullopt;
    return info;
}

std::vector<vantrel::nmos::System::PeerNodesChanged> PeerViewTest::toldSets() {
    return application.system->peerNodeSets();
}

PeerNode& PeerViewTest::startPeer(const std::string& address, const std::string& description,
                                  const PeerNodeOptions& options) {
    peers.push_back(std::make_unique<PeerNode>());
    EXPECT_TRUE(peers.back()->start(address, description, options)) << address;
    return *peers.back();
}

}  // namespace is04_test
