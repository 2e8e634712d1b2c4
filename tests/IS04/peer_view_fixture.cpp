/*
 * Builds the canned peer B, checks the record the node makes of it, and drives a node through its
 * peer view. B's description and the expectations on its record are two halves of one contract, so
 * a change to one needs the matching change in the other. A test starts peers and the node, then
 * either hands over services itself and waits for the scan, or lets discovery deliver them.
 * Progress is seen in two ways: finished scans are counted in the captured log, and the sets told
 * to the host are collected by an observer under a mutex.
 */
#include "peer_view_fixture.h"

#include "IS04/is04.h"
#include "IS04/is04_internal.h"
#include "discovery_test_support.h"
#include "support/json_text.h"

namespace is04_test {

using vantrel::nmos::System;
using vantrel_test::quoted;

namespace {

constexpr auto kScanLimit = std::chrono::seconds(30);
// Must match the node's log text exactly: if that message changes, no scan is counted and every
// wait for one runs to its limit.
constexpr const char* kScanDone = "scan done\n";

// The two streams of B's video sender: 239.1.1.1:5004 and 239.1.1.2:5006.
constexpr const char* kVideoSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=B video\r\nt=0 0\r\na=group:DUP primary secondary\r\n"
    "m=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/64\r\na=source-filter: incl IN IP4 239.1.1.1 127.0.0.2\r\n"
    "a=rtpmap:96 raw/90000\r\na=mid:primary\r\n"
    "m=video 5006 RTP/AVP 96\r\nc=IN IP4 239.1.1.2/64\r\na=source-filter: incl IN IP4 239.1.1.2 127.0.0.12\r\n"
    "a=rtpmap:96 raw/90000\r\na=mid:secondary\r\n";

}  // namespace

// Labels are escaped by quoted(), but `overrides` is spliced in as it is, so it must be valid JSON
// members; empty leaves "overrides" as {}. Each video leg has one "auto" destination member, the
// address in the first and the port in the second, so both need the transport file. The audio
// sender gives its destination outright and has no "sdp".
std::string peerB(const std::string& label, const std::string& senderLabel, const std::string& overrides) {
    return std::string(R"({"id": ")") + kPeerNodeId + R"(", "label": )" + quoted(label) + R"(,
        "devices": [{"id": ")" +
           kPeerDevice + R"(", "label": "B device", "tags": {"room": ["studio 1"]}},
                    {"id": ")" +
           kPeerSecondDevice + R"(", "label": "B spare"}],
        "senders": [
          {"id": ")" +
           kVideoSender + R"(", "label": )" + quoted(senderLabel) + R"(,
           "tags": {"purpose": ["program"]},
           "legs": [{"source_ip": "127.0.0.2", "destination_ip": "auto", "source_port": 5004,
                     "destination_port": 5004, "rtp_enabled": true,
                     "ext_privacy_protocol": "RTP", "ext_privacy_key_id": "0102"},
                    {"source_ip": "127.0.0.12", "destination_ip": "239.1.1.2", "source_port": 5006,
                     "destination_port": "auto", "rtp_enabled": true}],
           "sdp": )" +
           quoted(kVideoSdp) + R"(},
          {"id": ")" +
           kAudioSender + R"(", "label": "B audio", "flow": {"format": "audio"},
           "legs": [{"source_ip": "127.0.0.2", "destination_ip": "239.1.2.1", "source_port": 5008,
                     "destination_port": 5008, "rtp_enabled": false}]}],
        "receivers": [
          {"id": ")" +
           kVideoReceiver + R"(", "label": "B video in", "format": "video",
           "legs": [{"interface_ip": "192.0.2.20", "multicast_ip": "239.1.3.1", "source_ip": null,
                     "destination_port": 5010, "rtp_enabled": true}]},
          {"id": ")" +
           kAudioReceiver + R"(", "label": "B audio in", "format": "audio",
           "legs": [{"interface_ip": "auto", "destination_port": "auto", "rtp_enabled": false}]}],
        "overrides": {)" +
           overrides + "}}";
}

// answerAt("/a", "[1]") gives "/a": [1]. Several are joined with ", " by the caller, and the path
// is not escaped.
std::string answerAt(const std::string& path, const std::string& answer) { return "\"" + path + "\": " + answer; }

std::string normalTags(const std::string& printed) {
    vantrel_test::Json tags(cJSON_Parse(printed.c_str()));
    // Text that does not parse comes back marked, so the comparison fails and shows what was
    // printed instead of crashing on null.
    return tags ? vantrel_test::compact(tags.get()) : "(not JSON: " + printed + ")";
}

void expectLeg(const vantrel::nmos::TransportParam& leg, const std::string& ip, int port, bool rtpEnabled) {
    EXPECT_EQ(ip, leg.destination_ip);
    EXPECT_EQ(port, leg.destination_port);
    EXPECT_EQ(rtpEnabled, leg.rtp_enabled);
    EXPECT_EQ(-1, leg.source_port);
    EXPECT_EQ("", leg.source_ip);
    EXPECT_EQ("", leg.multicast_ip);
}

// The video sender's label is not checked, so the same expectations hold after a test renames it.
// A failed ASSERT here leaves only this function; the caller carries on.
void expectPeerB(const System::NodeServiceInfo& b, const std::string& address, int port, const std::string& label) {
    EXPECT_EQ(label, b.label);
    EXPECT_EQ(address, b.host);
    EXPECT_EQ(port, b.port);
    // Compared as a list, so the devices must also keep the order of the description.
    EXPECT_EQ((std::vector<std::string>{kPeerDevice, kPeerSecondDevice}), b.deviceIds);
    EXPECT_EQ("", b.reserved);
    EXPECT_EQ(0, b.missedCount);
    EXPECT_EQ(2, b.numSenders);
    EXPECT_EQ(2, b.numReceivers);
    // Two senders and two receivers. Stopping here on a wrong count avoids most lookups by at()
    // below, which throw for a missing id.
    ASSERT_EQ(4u, b.resources.size());
    EXPECT_EQ(R"({"room":["studio 1"]})", normalTags(b.tags.at(kPeerDevice)));
    // The second device has no "tags" in the description, yet an entry with an empty object is
    // expected for it.
    EXPECT_EQ("{}", normalTags(b.tags.at(kPeerSecondDevice)));
    EXPECT_EQ(R"({"purpose":["program"]})", normalTags(b.tags.at(kVideoSender)));

    const System::ResourceInfo& video = b.resources.at(kVideoSender);
    EXPECT_EQ(kVideoSender, video.id);
    EXPECT_EQ(kPeerDevice, video.deviceId);
    EXPECT_TRUE(video.isSender);
    EXPECT_EQ(1, video.mediaType);
    EXPECT_EQ("video/raw", video.flowMediaType);
    ASSERT_EQ(2u, video.transportParams.size());
    // "auto" address and "auto" port: both from the transport file, stream by stream.
    expectLeg(video.transportParams[0], "239.1.1.1", 5004, true);
    expectLeg(video.transportParams[1], "239.1.1.2", 5006, true);
    EXPECT_EQ("RTP", video.transportParams[0].ext_privacy_protocol);
    EXPECT_EQ("0102", video.transportParams[0].ext_privacy_key_id);
    // The first leg names a privacy protocol and key id but no mode, so the mode stays empty.
    EXPECT_EQ("", video.transportParams[0].ext_privacy_mode);

    const System::ResourceInfo& audio = b.resources.at(kAudioSender);
    EXPECT_EQ(2, audio.mediaType);
    EXPECT_EQ("audio/L24", audio.flowMediaType);
    ASSERT_EQ(1u, audio.transportParams.size());
    expectLeg(audio.transportParams[0], "239.1.2.1", 5008, false);

    const System::ResourceInfo& videoIn = b.resources.at(kVideoReceiver);
    EXPECT_FALSE(videoIn.isSender);
    EXPECT_EQ(kPeerDevice, videoIn.deviceId);
    EXPECT_EQ(1, videoIn.mediaType);
    EXPECT_EQ("", videoIn.flowMediaType);
    ASSERT_EQ(1u, videoIn.transportParams.size());
    expectLeg(videoIn.transportParams[0], "192.0.2.20", 5010, true);  // the receiver's interface address

    const System::ResourceInfo& audioIn = b.resources.at(kAudioReceiver);
    EXPECT_EQ(2, audioIn.mediaType);
    ASSERT_EQ(1u, audioIn.transportParams.size());
    // An "auto" that nothing resolves stays as text in the address but becomes -1 in the numeric
    // port.
    expectLeg(audioIn.transportParams[0], "auto", -1, false);  // receivers read no transport file
}

// Only "ver_snd" varies, so registering again with 1 after 0 announces a change of senders and of
// nothing else.
std::vector<std::pair<std::string, std::string>> nodeServiceTxt(int senders) {
    return {
        {"api_proto", "http"}, {"api_ver", "v1.2,v1.3"}, {"api_auth", "false"}, {"ver_slf", "0"},
        {"ver_src", "0"},      {"ver_flw", "0"},         {"ver_dvc", "0"},      {"ver_snd", std::to_string(senders)},
        {"ver_rcv", "0"}};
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
    // The running node goes first, as it was built on `node`, which is destroyed next. Both are
    // gone before the fixture's members, which the observer reaches through `this`; the peers also
    // outlive the node. `node` is null when a test never started one.
    running.reset();
    if (node) vantrel::nmos::nmos_node_destroy(node);
}

void PeerViewTest::startNode(const std::string& nodeMembers, const std::string& dnsSd) {
    application.interfaces = interfaces;
    node = vantrel_test::createNode(application, {vantrel_test::nodeConfig(nodeMembers, "\"dns-sd\": " + dnsSd)});
    // Set before the configuration is finished and the node runs, so that no set goes untold. It
    // shares toldLog with the test's own calls, hence the lock.
    application.system->setPeerNodesObserver([this](const System::PeerNodesChanged& change) {
        std::lock_guard<std::mutex> lock(toldMutex);
        toldLog.push_back(change);
    });
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    running = std::make_unique<vantrel_test::RunningNode>(node);
    ASSERT_TRUE(running->waitUntilRunning());
}

void PeerViewTest::scan(const std::vector<vantrel::ServiceInfo>& services) {
    // The count is taken before the delivery; taken after, a quick scan would already be in it and
    // the wait would be for one more. With 3 scans done it waits for the 4th, whichever delivery
    // caused it, so no other scan should be pending.
    const size_t before = scans();
    vantrel::on_node_services_discovered(node, services);
    ASSERT_TRUE(waitForScans(before + 1, kScanLimit)) << "no scan";
}

size_t PeerViewTest::scans() const { return log.occurrences(kScanDone); }

bool PeerViewTest::waitForScans(size_t count, std::chrono::seconds limit) {
    return discovery_test::waitUntil([&] { return scans() >= count; }, limit);
}

int PeerViewTest::waitForTold(const std::function<bool(const System::PeerNodesChanged&)>& wanted,
                              std::chrono::seconds limit, size_t from) {
    int found = -1;
    // The result of the wait is not needed, as `found` stays -1 on timeout. toldLog only grows, so
    // an index stays valid for later toldSets() calls. Passing the size before an action as `from`
    // ignores older sets: with 2 told, the first one looked at is index 2.
    discovery_test::waitUntil(
        [&] {
            const std::vector<System::PeerNodesChanged> told = toldSets();
            for (size_t i = from; i < told.size() && found < 0; ++i)
                if (wanted(told[i])) found = static_cast<int>(i);
            return found >= 0;
        },
        limit);
    return found;
}

std::optional<vantrel::nmos::System::NodeServiceInfo> PeerViewTest::record(const std::string& key) {
    vantrel::nmos::System::NodeServiceInfo info;
    // Asks the node for its present record, not the sets told, so the node must have been started.
    if (!node->getNodeServiceInfo(key, info)) return std::nullopt;
    return info;
}

std::vector<vantrel::nmos::System::PeerNodesChanged> PeerViewTest::toldSets() {
    // Returns a copy, so the caller can walk it without the lock while the observer appends more.
    std::lock_guard<std::mutex> lock(toldMutex);
    return toldLog;
}

PeerNode& PeerViewTest::startPeer(const std::string& address, const std::string& description,
                                  const PeerNodeOptions& options) {
    // Held by pointer so that the returned reference stays valid when the vector grows. A peer
    // that fails to start is recorded as a test failure but still returned, so callers check
    // HasFailure() before relying on it.
    peers.push_back(std::make_unique<PeerNode>());
    EXPECT_TRUE(peers.back()->start(address, description, options)) << address;
    return *peers.back();
}

}  // namespace is04_test
