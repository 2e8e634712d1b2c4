// Hand-overs to the host: for given staged and active documents, the request
// the host receives (legs, transport file text, parsed file, peer) and the
// bytes of the receiver's SDP file, the same through activate and
// setTransport; the SDP file is replaced whole and never written through a
// link; a staged PATCH activated on the node's loop reaches the host.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <tuple>

#include "device/device.h"
#include "endpoint_node.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_host::SimulatedSystem;
using vantrel_test::EndpointNode;
using vantrel_test::LogCapture;
using vantrel_test::quoted;

namespace {

// Held bare, as the host reports it in peerId; code that puts it into JSON adds the quotes itself.
const char kPeer[] = "1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10";

// The members of a JSON object without its outer braces, handed as they are to
// EndpointNode::finish. The values given here show up in the expected legs wherever the documents
// don't decide: s2 without active legs hands over 5004/5006 and 6004/6006 with payloads 96 and 98.
// Changing a port, address or payload here therefore changes the expected texts in handOverCases.
const char kResources[] = R"(
    "s2": {"type": "sender", "parent": "vflow", "resource_id": "tx2", "destination_ip": ["239.0.0.1", "239.0.1.1"],
           "source_port": [5004, 6004], "destination_port": [5006, 6006], "rtp_payload": [96, 98]},
    "si": {"type": "sender", "parent": "iflow", "resource_id": "txi", "destination_ip": ["239.0.0.1", "239.0.1.1"],
           "source_port": [5004, 6004], "destination_port": [5006, 6006], "rtp_payload": [96, 98]},
    "r1": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": "rx1",
           "multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96]},
    "r2": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": "rx2",
           "multicast_ip": ["239.1.0.1", "239.1.1.1"], "destination_port": [5004, 6004], "rtp_payload": [96, 98]},
    "r3": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": "rx3",
           "multicast_ip": ["239.1.0.1", "239.1.1.1", "239.1.2.1"], "destination_port": [5004, 6004, 7004],
           "rtp_payload": [96, 98, 100]})";

// Three interfaces, as many as r3 has legs.
std::vector<vantrel_test::TestInterface> threeInterfaces() {
    return {vantrel_test::kEth0, vantrel_test::kEth1, {"eth2", "10.0.2.1", "02-00-00-00-00-03"}};
}

// One stream of payload type 112, in CRLF lines; two streams (two sources).
const std::string kOneStream =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=one\r\nt=0 0\r\nm=video 5004 RTP/AVP 112\r\nc=IN IP4 239.1.0.1/64\r\n"
    "a=source-filter: incl IN IP4 239.1.0.1 192.0.2.10\r\na=rtpmap:112 jxsv/90000\r\n";
// There is one m= section, but its source-filter lists two source addresses, and that is what
// makes the parsed file count 2 streams. The text is also 11 bytes longer than kOneStream, which
// the replacement test needs in order to show that a shorter file leaves no tail of the longer
// one.
const std::string kTwoStreams =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=two\r\nt=0 0\r\nm=video 5004 RTP/AVP 112\r\nc=IN IP4 239.1.0.1/64\r\n"
    "a=source-filter: incl IN IP4 239.1.0.1 192.0.2.10 192.0.2.11\r\na=rtpmap:112 jxsv/90000\r\n";
// The bytes 0xff and 0xfe never occur in UTF-8, so the parse is expected to fail while the text
// still travels to the host and the file byte for byte.
const std::string kNotUtf8 = "v=0\ns=\xff\xfe name\nm=video 5004 RTP/AVP 96\n";

// Both arguments are pasted in as raw JSON, so a caller passes null or a string that already has
// its quotes and escapes.
std::string receiverStaged(const std::string& peer, const std::string& data) {
    return R"({"sender_id": )" + peer + R"(, "transport_file": {"data": )" + data + R"(, "type": "application/sdp"}})";
}

struct HandOverCase {
    const char* name;
    const char* resource;
    std::string staged;  // "" keeps the staged document
    std::string active;
    std::string legs;  // what the host receives, vantrel_test::legsText
    std::string peerId;
    std::string sdpText;  // also the SDP file's bytes; "": no file
    size_t sdpStreams;    // of the parsed file handed over
    bool hasSdp;
    const char* logged;  // "" or a message
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HandOverCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

// Only leg 0 has a source_ip, so leg 1 must come out with an empty src rather than a copy of leg
// 0's.
const std::string kTwoActiveReceiverLegs =
    R"({"transport_params": [{"multicast_ip": "239.7.0.1", "destination_port": 5010, "source_ip": "192.0.2.1",
        "rtp_enabled": true}, {"multicast_ip": "239.7.1.1", "destination_port": 6010, "rtp_enabled": true}]})";

std::vector<HandOverCase> handOverCases() {
    const std::string peer = std::string("\"") + kPeer + "\"";
    return {
        {"sender_rebuilds_the_legs_its_document_has", "s2", "",
         R"({"receiver_id": )" + peer + R"(, "transport_params": [{"source_port": 7000, "destination_port": 7002,
             "destination_ip": "239.5.5.5", "source_ip": "10.0.0.1", "rtp_enabled": true,
             "ext_privacy_protocol": "RTP", "ext_privacy_key_id": 5}]})",
         "7000/7002 dest=239.5.5.5 src=10.0.0.1 mcast= rtp=1 pt=96 privacy=RTP,,,,,,,, | "
         "6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98",
         kPeer, "", 0, false, ""},
        {"sender_members_of_other_types_take_defaults", "s2", "",
         R"({"receiver_id": null, "transport_params": [{"source_port": "auto", "destination_port": null,
             "destination_ip": 5, "rtp_enabled": "yes"}, 7]})",
         "-1/-1 dest= src= mcast= rtp=0 pt=96 | -1/-1 dest= src= mcast= rtp=0 pt=98", "", "", 0, false, ""},
        {"ipmx_sender_rtcp_follows_rtp", "si", "",
         R"({"transport_params": [{"source_port": 5004, "destination_port": 5006, "destination_ip": "239.0.0.1",
             "source_ip": "10.0.0.1", "rtp_enabled": true}, {"source_port": 6004, "destination_port": 6006,
             "destination_ip": "239.0.1.1", "source_ip": "10.0.1.1", "rtp_enabled": false}]})",
         "5004/5006 dest=239.0.0.1 src=10.0.0.1 mcast= rtp=1 pt=96 rtcp=1:5005/5007:239.0.0.1 | "
         "6004/6006 dest=239.0.1.1 src=10.0.1.1 mcast= rtp=0 pt=98 rtcp=0:6005/6007:239.0.1.1",
         "", "", 0, false, ""},
        {"sender_without_active_legs_hands_its_own", "s2", "", R"({"receiver_id": null})",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 | 6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98", "", "",
         0, false, ""},
        {"receiver_resets_the_legs_beyond_its_document", "r2", receiverStaged(peer, "null"),
         R"({"sender_id": "00000000-0000-4000-8000-000000000001", "transport_params": [{"multicast_ip": "239.7.0.1",
             "destination_port": 5010, "source_ip": "192.0.2.1", "rtp_enabled": true,
             "ext_privacy_mode": "AES-128-CTR", "ext_link_offset_delay": 12}]})",
         "-1/5010 dest= src=192.0.2.1 mcast=239.7.0.1 rtp=1 pt=96 link=12 privacy=,AES-128-CTR,,,,,,, | "
         "-1/-1 dest= src= mcast= rtp=0 pt=98",
         kPeer, "", 0, false, ""},
        {"receiver_legs_after_1_take_leg_1s_payload", "r3", receiverStaged("null", "\"\""),
         R"({"transport_params": [{"multicast_ip": "239.7.0.1", "destination_port": 5010,
             "ext_link_offset_delay": -3}, {"multicast_ip": "239.7.1.1", "destination_port": 6010}]})",
         "-1/5010 dest= src= mcast=239.7.0.1 rtp=0 pt=96 | -1/6010 dest= src= mcast=239.7.1.1 rtp=0 pt=98 | "
         "-1/-1 dest= src= mcast= rtp=0 pt=98",
         "", "", 0, false, ""},
        {"one_stream_for_two_legs", "r2", receiverStaged(peer, quoted(kOneStream)), kTwoActiveReceiverLegs,
         "-1/5010 dest= src=192.0.2.1 mcast=239.7.0.1 rtp=1 pt=112 | -1/6010 dest= src= mcast=239.7.1.1 rtp=1 pt=98",
         kPeer, kOneStream, 1, true, ""},
        {"two_streams_for_one_leg_take_the_first", "r1", receiverStaged("null", quoted(kTwoStreams)),
         R"({"transport_params": [{"multicast_ip": "239.7.0.1", "destination_port": 5010, "rtp_enabled": true}]})",
         "-1/5010 dest= src= mcast=239.7.0.1 rtp=1 pt=112", "", kTwoStreams, 2, true, ""},
        {"two_streams_for_three_legs", "r3", receiverStaged("null", quoted(kTwoStreams)), kTwoActiveReceiverLegs,
         "-1/5010 dest= src=192.0.2.1 mcast=239.7.0.1 rtp=1 pt=112 | -1/6010 dest= src= mcast=239.7.1.1 rtp=1 pt=112 | "
         "-1/-1 dest= src= mcast= rtp=0 pt=98",
         "", kTwoStreams, 2, true, ""},
        {"unparsable_file_still_goes_to_the_host", "r1", receiverStaged("null", quoted(kNotUtf8)),
         R"({"transport_params": [{"multicast_ip": "239.7.0.1", "destination_port": 5010}]})",
         "-1/5010 dest= src= mcast=239.7.0.1 rtp=0 pt=96", "", kNotUtf8, 0, true, "Could not parse SDP file\n"},
        {"receiver_without_active_legs_hands_its_own", "r1", receiverStaged("null", "null"), R"({"sender_id": null})",
         "-1/5004 dest= src= mcast=239.1.0.1 rtp=0 pt=96", "", "", 0, false, ""},
    };
}

// The bool picks the entry point: true calls activate, false calls setTransport.
class HandOver : public ::testing::TestWithParam<std::tuple<HandOverCase, bool>> {};

TEST_P(HandOver, RequestAndSdpFile) {
    const HandOverCase& c = std::get<0>(GetParam());
    const bool activating = std::get<1>(GetParam());
    EndpointNode endpoints(threeInterfaces());
    ASSERT_TRUE(endpoints.finish(kResources, {"s2", "si", "r1", "r2", "r3"}));
    Resource* resource = endpoints.node->getResourceWithName(c.resource);
    auto* endpoint = dynamic_cast<SenderReceiverBase*>(resource);
    ASSERT_NE(nullptr, endpoint);
    const std::string file = "/var/rx-" + endpoint->resourceId + ".sdp";
    unlink(file.c_str());
    vantrel_test::setDocuments(*endpoint, c.staged, c.active);

    LogCapture log;
    EXPECT_TRUE(activating ? endpoint->activate() : endpoint->setTransport());
    const std::vector<SimulatedSystem::HandOver> handOvers = endpoints.host().handOvers();
    ASSERT_EQ(1u, handOvers.size());
    const SimulatedSystem::HandOver& request = handOvers[0];
    EXPECT_EQ(activating ? "activateResource" : "setTransport", request.operation);
    EXPECT_EQ(resource, request.resource);
    EXPECT_EQ(c.legs, vantrel_test::legsText(request.transportParams));
    EXPECT_EQ(c.legs, vantrel_test::legsText(endpoint->transportParams)) << "the legs themselves";
    EXPECT_EQ(c.peerId, request.peerId);
    EXPECT_EQ(c.sdpText, request.sdpText);
    EXPECT_EQ(c.hasSdp, request.hasSdp);
    EXPECT_EQ(c.sdpStreams, request.sdpStreams);
    if (c.sdpText.empty()) {
        EXPECT_NE(0, access(file.c_str(), F_OK)) << file << " written";
    } else {
        EXPECT_EQ(c.sdpText, vantrel_test::readFile(file));
        // The traces name the operation that handed the file over.
        const std::string traced =
            std::string("| receiver_activation.cpp | ") + (activating ? "activate" : "setTransport") + " | ";
        EXPECT_EQ(2u, log.occurrences(traced)) << log.text();
        EXPECT_TRUE(log.contains("| transportfile data is sent along in the PATCH\n")) << log.text();
    }
    if (*c.logged) {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    // A hand-over leaves the documents as they were.
    if (!c.active.empty()) {
        EXPECT_EQ(vantrel_test::compact(vantrel_test::parse(c.active.c_str()).get()),
                  vantrel_test::activeText(*endpoint));
    }
}

INSTANTIATE_TEST_SUITE_P(Activation, HandOver,
                         ::testing::Combine(::testing::ValuesIn(handOverCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_activate" : "_set_transport");
                         });

// A node with one video receiver "r" of host resource id `resourceId`.
Receiver* singleReceiver(EndpointNode& endpoints, const std::string& resourceId) {
    EXPECT_TRUE(endpoints.finish(
        R"("r": {"type": "receiver", "parent": "dev", "frame_width": 3840, "resource_id": ")" + resourceId +
            R"(", "multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96]})",
        {"r"}));
    return endpoints.receiver("r");
}

// Returns an empty set if the directory can't be opened, which a comparison with an expected name
// then reports.
std::set<std::string> entriesOf(const char* directory) {
    std::set<std::string> names;
    if (DIR* dir = opendir(directory)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // Other entries of the directory are ignored.
            if (name.rfind("rx-", 0) == 0) names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// A link planted at the SDP file's path is replaced, never written through;
// an old file is replaced whole, and nothing is left beside it.
TEST(ActivationSdpFile, ReplacedWholeAndNeverThroughALink) {
    EndpointNode endpoints;
    Receiver* receiver = singleReceiver(endpoints, "linked");
    ASSERT_NE(nullptr, receiver);
    vantrel_test::writeFile("/tmp/victim", "precious");
    // symlink fails if the path already exists, so the link has to be planted before the first
    // hand-over creates the file.
    ASSERT_EQ(0, symlink("/tmp/victim", "/var/rx-linked.sdp"));

    vantrel_test::setDocuments(*receiver, receiverStaged("null", quoted(kTwoStreams)), "");
    EXPECT_TRUE(receiver->activate());
    EXPECT_EQ("precious", vantrel_test::readFile("/tmp/victim"));
    struct stat status;
    // lstat looks at the path itself. stat would follow a surviving link to the victim, also a
    // regular file, and the check below would pass wrongly.
    ASSERT_EQ(0, lstat("/var/rx-linked.sdp", &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(kTwoStreams, vantrel_test::readFile("/var/rx-linked.sdp"));

    vantrel_test::setDocuments(*receiver, receiverStaged("null", quoted(kOneStream)), "");
    EXPECT_TRUE(receiver->setTransport());
    EXPECT_EQ(kOneStream, vantrel_test::readFile("/var/rx-linked.sdp")) << "the shorter file, whole";
    // The exact set also catches a temporary file left behind under the rx- prefix.
    EXPECT_EQ(std::set<std::string>{"rx-linked.sdp"}, entriesOf("/var"));
}

TEST(ActivationSdpFile, UnwritableFileIsReportedAndTheHostStillCalled) {
    EndpointNode endpoints;
    Receiver* receiver = singleReceiver(endpoints, "no/such/dir");
    ASSERT_NE(nullptr, receiver);
    vantrel_test::setDocuments(*receiver, receiverStaged("null", quoted(kOneStream)), "");
    LogCapture log;
    EXPECT_TRUE(receiver->activate());
    EXPECT_TRUE(log.contains("Unable to write the transport file /var/rx-no/such/dir.sdp: No such file or directory\n"))
        << log.text();
    ASSERT_EQ(1u, endpoints.host().handOvers().size());
    EXPECT_EQ(kOneStream, endpoints.host().handOvers()[0].sdpText);
}

// The whole path: a staged PATCH with a transport file, activated at once,
// has reached the host with the file's values when it returns.
TEST(Activation, StagedPatchReachesTheHostOnTheNodesLoop) {
    EndpointNode endpoints;
    Receiver* receiver = singleReceiver(endpoints, "rx");
    ASSERT_NE(nullptr, receiver);
    vantrel_test::Json patch = vantrel_test::parse(
        (R"({"master_enable": true, "sender_id": ")" + std::string(kPeer) +
         R"(", "activation": {"mode": "activate_immediate"}, "transport_file": {"type": "application/sdp", "data": )" +
         quoted(kOneStream) + "}}")
            .c_str());
    ASSERT_NE(nullptr, receiver->patchStaged(patch.get(), true).text);
    const std::vector<SimulatedSystem::HandOver> handOvers = endpoints.host().handOvers();
    ASSERT_EQ(1u, handOvers.size());
    EXPECT_EQ("activateResource", handOvers[0].operation);
    EXPECT_EQ("rx", handOvers[0].resourceId);
    EXPECT_EQ("-1/5004 dest= src=192.0.2.10 mcast=239.1.0.1 rtp=1 pt=112",
              vantrel_test::legsText(handOvers[0].transportParams));
    EXPECT_EQ(kPeer, handOvers[0].peerId);
    EXPECT_EQ(kOneStream, vantrel_test::readFile("/var/rx-rx.sdp"));
    EXPECT_EQ(std::string(R"({"sender_id":")") + kPeer + R"(","active":true})",
              vantrel_test::dataMember(*receiver, {"subscription"}));
}

// The parse of the PATCH that brought the file is the one the host receives:
// a file is parsed once, by its PATCH, also when a later PATCH activates it.
TEST(Activation, TransportFileIsParsedOnceByItsPatch) {
    EndpointNode endpoints;
    Receiver* receiver = singleReceiver(endpoints, "rx");
    ASSERT_NE(nullptr, receiver);
    const std::string withFile =
        R"("master_enable": true, "transport_file": {"type": "application/sdp", "data": )" + quoted(kOneStream) + "}";
    const std::string immediate = R"(, "activation": {"mode": "activate_immediate"})";
    struct Step {
        std::string patch;
        size_t parses;
    };
    for (const Step& step :
         {Step{withFile + immediate, 1}, Step{withFile, 1}, Step{R"("master_enable": true)" + immediate, 0}}) {
        SCOPED_TRACE(step.patch);
        LogCapture log;
        vantrel_test::Json patch = vantrel_test::parse(("{" + step.patch + "}").c_str());
        ASSERT_NE(nullptr, receiver->patchStaged(patch.get(), true).text);
        // The parser traces the port of every media section it reads.
        EXPECT_EQ(step.parses, log.occurrences("destination port: 5004\n")) << log.text();
    }
    const std::vector<SimulatedSystem::HandOver> handOvers = endpoints.host().handOvers();
    ASSERT_EQ(2u, handOvers.size());
    for (const SimulatedSystem::HandOver& handOver : handOvers) {
        EXPECT_TRUE(handOver.hasSdp);
        EXPECT_EQ(1u, handOver.sdpStreams);
        EXPECT_EQ(kOneStream, handOver.sdpText);
    }
}

// "auto" stays in the staged document; the activation gives leg 1 the
// destination port of leg 0.
TEST(Activation, AutoPortOfLeg1IsLeg0s) {
    EndpointNode endpoints({vantrel_test::kEth0, vantrel_test::kEth1});
    ASSERT_TRUE(endpoints.finish(kResources, {"s2"}));
    Sender* sender = endpoints.sender("s2");
    ASSERT_NE(nullptr, sender);
    vantrel_test::Json patch = vantrel_test::parse(
        R"({"master_enable": true, "transport_params": [{}, {"destination_port": "auto"}],
            "activation": {"mode": "activate_immediate"}})");
    ASSERT_NE(nullptr, sender->patchStaged(patch.get(), true).text);
    endpoints.runDueEvents();
    EXPECT_EQ("\"auto\"",
              vantrel_test::member(vantrel_test::stagedText(*sender), {"transport_params", "1", "destination_port"}));
    EXPECT_EQ("5006",
              vantrel_test::member(vantrel_test::activeText(*sender), {"transport_params", "1", "destination_port"}));
    const std::vector<SimulatedSystem::HandOver> handOvers = endpoints.host().handOvers();
    ASSERT_EQ(1u, handOvers.size());
    EXPECT_EQ(
        "5004/5006 dest=239.0.0.1 src=10.0.0.1 mcast= rtp=0 pt=96 | 6004/5006 dest=239.0.1.1 src=10.0.1.1 mcast= rtp=0 pt=98",
        vantrel_test::legsText(handOvers[0].transportParams));
}

}  // namespace
