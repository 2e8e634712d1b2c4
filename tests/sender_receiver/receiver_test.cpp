// Receivers from configuration: legs, interface bindings, the staged and
// active documents (member order compared as text), the capabilities (golden
// documents), registration members and the leg setters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "device/device.h"
#include "endpoint_node.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_test::dataMember;
using vantrel_test::EndpointNode;
using vantrel_test::kEth0;
using vantrel_test::kEth1;
using vantrel_test::LogCapture;
using vantrel_test::TestInterface;

namespace {

// Sets up receivers from small JSON configurations and compares the results as text. The legs are
// covered by a table, legCases(), whose rows run through one parameterised test that looks at
// bindings, legs, staged and active documents and the log. The remaining tests build their own
// EndpointNode and read the registration through dataMember(), call the leg setters, or count what
// was handed to the simulated host. In each test finish() has to succeed before a receiver is
// looked up, and the pointers belong to a node that lives as long as its EndpointNode.
const char* const kOneLeg = vantrel_test::kReceiverLeg;
// Group, port and payload type differ between the legs, so values taken from the wrong leg show up
// in the compared text.
const char kTwoLegs[] =
    R"("multicast_ip": ["239.1.0.1", "239.1.1.1"], "destination_port": [5004, 6004], "rtp_payload": [96, 98])";

// One configuration and what must come of it. Legs and staged legs are separate expectations
// because a leg can exist in the receiver and yet be left out of the staged document, as in
// "leg_0_without_group".
struct LegCase {
    const char* name;
    std::vector<TestInterface> interfaces;
    std::string members;     // of the video receiver "r"
    std::string bindings;    // joined with ","
    std::string legs;        // vantrel_test::legsText
    std::string stagedLegs;  // the staged "transport_params", compact
    const char* logged;      // a message the set-up logs, or ""
};

void PrintTo(const LegCase& c, std::ostream* out) { *out << c.name; }

// The staged form of the legs in kTwoLegs when leg 0 is bound to kEth0 and leg 1 to kEth1. The
// texts are compared as they stand, so the order of the members is part of the expectation.
const std::string kLeg0 =
    R"({"multicast_ip":"239.1.0.1","destination_port":5004,"interface_ip":"10.0.0.1","source_ip":null,"rtp_enabled":false})";
const std::string kLeg1 =
    R"({"multicast_ip":"239.1.1.1","destination_port":6004,"interface_ip":"10.0.1.1","source_ip":null,"rtp_enabled":false})";

// Port 0 is judged by position: in "leg_0_with_port_0_is_staged" the leg appears with
// "destination_port":0, while in "leg_1_with_port_0_is_not" only kLeg0 is staged although both
// legs are in the receiver. Arrays of unequal length, such as two groups with one port, leave no
// legs and no bindings, and so does one source_ip for two legs; an empty source_ip array is
// accepted as no filter.
std::vector<LegCase> legCases() {
    // With two legs and the single binding "eth1", leg 0 is staged with the address of eth1, and
    // leg 1, which has no binding at index 1, gets an empty "interface_ip" and the message
    // "Invalid index". In the privacy case the receiver's leg 1 holds RTP_KV, but both staged legs
    // show RTP, the protocol of leg 0. More legs than interfaces leaves the binding in place and
    // drops the legs.
    return {
        {"one_leg", {kEth0}, kOneLeg, "eth0", "-1/5004 dest= src= mcast=239.1.0.1 rtp=0 pt=96", "[" + kLeg0 + "]", ""},
        {"source_filters_and_the_privacy_of_leg_0",
         {kEth0, kEth1},
         std::string(kTwoLegs) + R"(, "source_ip": ["192.0.2.1", "192.0.2.2"],
             "ext_privacy_protocol": ["RTP", "RTP_KV"], "ext_privacy_ecdh_curve": ["", "secp256r1"])",
         "eth0,eth1",
         "-1/5004 dest= src=192.0.2.1 mcast=239.1.0.1 rtp=0 pt=96 privacy=RTP,,,,,,,, | "
         "-1/6004 dest= src=192.0.2.2 mcast=239.1.1.1 rtp=0 pt=98 privacy=RTP_KV,,,,,,,,secp256r1",
         R"([{"multicast_ip":"239.1.0.1","destination_port":5004,"interface_ip":"10.0.0.1","source_ip":"192.0.2.1",)"
         R"("rtp_enabled":false,"ext_privacy_protocol":"RTP"},)"
         R"({"multicast_ip":"239.1.1.1","destination_port":6004,"interface_ip":"10.0.1.1","source_ip":"192.0.2.2",)"
         R"("rtp_enabled":false,"ext_privacy_protocol":"RTP"}])",
         ""},
        {"empty_source_ip_array_counts_as_none",
         {kEth0, kEth1},
         std::string(kTwoLegs) + R"(, "source_ip": [])",
         "eth0,eth1",
         "-1/5004 dest= src= mcast=239.1.0.1 rtp=0 pt=96 | -1/6004 dest= src= mcast=239.1.1.1 rtp=0 pt=98",
         "[" + kLeg0 + "," + kLeg1 + "]",
         ""},
        {"one_source_ip_for_two_legs",
         {kEth0, kEth1},
         std::string(kTwoLegs) + R"(, "source_ip": ["192.0.2.1"])",
         "",
         "",
         "[]",
         "source_ip array specified but the number of legs does not match with other transport_parameter leg sizes\n"},
        {"leg_0_with_port_0_is_staged",
         {kEth0},
         R"("multicast_ip": ["239.1.0.1"], "destination_port": [0], "rtp_payload": [96])",
         "eth0",
         "-1/0 dest= src= mcast=239.1.0.1 rtp=0 pt=96",
         R"([{"multicast_ip":"239.1.0.1","destination_port":0,"interface_ip":"10.0.0.1","source_ip":null,"rtp_enabled":false}])",
         ""},
        {"leg_1_with_port_0_is_not",
         {kEth0, kEth1},
         R"("multicast_ip": ["239.1.0.1", "239.1.1.1"], "destination_port": [5004, 0], "rtp_payload": [96, 98])",
         "eth0,eth1",
         "-1/5004 dest= src= mcast=239.1.0.1 rtp=0 pt=96 | -1/0 dest= src= mcast=239.1.1.1 rtp=0 pt=98",
         "[" + kLeg0 + "]",
         ""},
        {"two_legs_one_binding",
         {kEth0, kEth1},
         std::string(kTwoLegs) + R"(, "interface_bindings": ["eth1"])",
         "eth1",
         "-1/5004 dest= src= mcast=239.1.0.1 rtp=0 pt=96 | -1/6004 dest= src= mcast=239.1.1.1 rtp=0 pt=98",
         R"([{"multicast_ip":"239.1.0.1","destination_port":5004,"interface_ip":"10.0.1.1","source_ip":null,"rtp_enabled":false},)"
         R"({"multicast_ip":"239.1.1.1","destination_port":6004,"interface_ip":"","source_ip":null,"rtp_enabled":false}])",
         "Invalid index\n"},
        {"leg_0_without_group",
         {kEth0},
         R"("multicast_ip": [""], "destination_port": [5004], "rtp_payload": [96])",
         "eth0",
         "-1/5004 dest= src= mcast= rtp=0 pt=96",
         "[]",
         ""},
        {"unequal_arrays",
         {kEth0, kEth1},
         R"("multicast_ip": ["239.1.0.1", "239.1.1.1"], "destination_port": [5004], "rtp_payload": [96, 98])",
         "",
         "",
         "[]",
         "Transport parameter array sizes are not equal\n"},
        {"more_legs_than_interfaces", {kEth0}, kTwoLegs, "eth0", "", "[]", ""},
    };
}

class ReceiverLegs : public ::testing::TestWithParam<LegCase> {};

// A receiver always registers: without usable legs it has no active document.
TEST_P(ReceiverLegs, FromConfigurationToLegsBindingsAndStagedDocument) {
    const LegCase& c = GetParam();
    // The interfaces differ from case to case because the default bindings and the staged
    // "interface_ip" come from them.
    EndpointNode endpoints(c.interfaces);
    // The capture has to be in place before finish(), since the expected message is logged while
    // the receiver is being set up.
    LogCapture log;
    ASSERT_TRUE(endpoints.finish(
        R"("r": {"type": "receiver", "parent": "dev", "frame_width": 1920, )" + c.members + "}", {"r"}))
        << log.text();
    Receiver* receiver = endpoints.receiver("r");
    ASSERT_NE(nullptr, receiver);
    EXPECT_EQ(c.bindings, vantrel_test::bindingsText(*receiver));
    EXPECT_EQ(c.legs, vantrel_test::legsText(receiver->transportParams));
    // Everything around "transport_params" is the same in all cases: no sender, not enabled, no
    // activation and no transport file. Only the staged legs vary.
    EXPECT_EQ(R"({"sender_id":null,"master_enable":false,"activation":{"mode":null,"requested_time":null,)"
              R"("activation_time":null},"transport_file":{"data":null,"type":null},"transport_params":)" +
                  c.stagedLegs + "}",
              vantrel_test::stagedText(*receiver));
    // Where there are staged legs, the active document starts out as the same text as the staged
    // one, not just with the same legs.
    EXPECT_EQ(c.stagedLegs == "[]" ? "" : vantrel_test::stagedText(*receiver), vantrel_test::activeText(*receiver));
    if (*c.logged) {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverLegs, ::testing::ValuesIn(legCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The receiver's "caps" without its "version", and that version.
std::pair<std::string, std::string> capsAndVersion(Receiver& receiver) {
    // The version differs from run to run and so cannot be part of a golden document. It is turned
    // into text before the delete, because the looked-up item belongs to the caps object and is
    // freed with it. The result is JSON text, so the version keeps its quotes, which is why the
    // callers add quotes to version() before comparing.
    vantrel_test::Json caps = vantrel_test::parse(dataMember(receiver, {"caps"}).c_str());
    const std::string version = vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(caps.get(), "version"));
    cJSON_DeleteItemFromObjectCaseSensitive(caps.get(), "version");
    return {vantrel_test::compact(caps.get()), version};
}

std::string golden(const char* name) {
    // Parsing and printing again takes the file's layout out of the comparison, so a golden
    // document may be indented freely; the order of its members still counts.
    vantrel_test::Json document = vantrel_test::parse(
        vantrel_test::readFile(std::string(VANTREL_SOURCE_DIR "/tests/sender_receiver/golden/") + name).c_str());
    return vantrel_test::compact(document.get());
}

TEST(Receiver, CapabilitiesByMediaType) {
    // The kind of receiver follows from its settings: "frame_width" alone gives video,
    // "sample_mode" gives audio, and with neither of them it is a data receiver. "own" is a video
    // receiver that brings its own "caps".
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(std::string(R"(
        "video": {"type": "receiver", "parent": "dev", "frame_width": 3840, )") +
                                     kOneLeg + R"(},
        "audio": {"type": "receiver", "parent": "dev", "sample_mode": "L24", "frame_width": 1920, )" +
                                     kOneLeg + R"(},
        "data": {"type": "receiver", "parent": "dev", )" +
                                     kOneLeg + R"(},
        "own": {"type": "receiver", "parent": "dev", "frame_width": 3840,
                "caps": {"media_types": ["video/raw"]}, )" +
                                     kOneLeg + "}",
                                 {"video", "audio", "data", "own"}));
    Receiver* video = endpoints.receiver("video");
    Receiver* audio = endpoints.receiver("audio");
    Receiver* data = endpoints.receiver("data");
    Receiver* own = endpoints.receiver("own");
    // One assertion covers the four lookups, since the checks below dereference the pointers.
    ASSERT_TRUE(video && audio && data && own);

    const auto [videoCaps, videoVersion] = capsAndVersion(*video);
    EXPECT_EQ(golden("video_receiver_caps.json"), videoCaps);
    EXPECT_EQ("\"" + video->version() + "\"", videoVersion) << "the version at registration";
    EXPECT_EQ("\"urn:x-nmos:format:video\"", dataMember(*video, {"format"}));

    // "sample_mode" makes an audio receiver whatever else it has.
    EXPECT_EQ(Resource::MediaType::Audio, audio->mediaType);
    const auto [audioCaps, audioVersion] = capsAndVersion(*audio);
    EXPECT_EQ(golden("audio_receiver_caps.json"), audioCaps);
    EXPECT_EQ("\"" + audio->version() + "\"", audioVersion);
    EXPECT_EQ("\"urn:x-nmos:format:audio\"", dataMember(*audio, {"format"}));

    EXPECT_EQ(R"({"media_types":["video/smpte291"]})", dataMember(*data, {"caps"})) << "the template's, unversioned";
    EXPECT_EQ("\"urn:x-nmos:format:data\"", dataMember(*data, {"format"}));

    // The configured "caps" stand in place of the video ones, and the version is appended to them
    // as the last member.
    EXPECT_EQ(R"({"media_types":["video/raw"],"version":")" + own->version() + "\"}", dataMember(*own, {"caps"}));

    // The capabilities keep the version they were made at.
    usleep(2000);
    video->registrationUpdated(false);
    EXPECT_NE("\"" + video->version() + "\"", capsAndVersion(*video).second);
    EXPECT_EQ(videoVersion, capsAndVersion(*video).second);
}

TEST(Receiver, RegistrationMembers) {
    // With kEth0 as the sole interface, the expected default binding is "eth0".
    EndpointNode endpoints({kEth0});
    ASSERT_TRUE(endpoints.finish(std::string(R"(
        "r": {"type": "receiver", "parent": "dev", "sample_mode": "L16", "resource_id": "rx-a", "custom": true, )") +
                                     kOneLeg + R"(},
        "u": {"type": "receiver", "parent": "dev", "transport": "urn:x-nmos:transport:rtp.ucast", )" +
                                     kOneLeg + "}",
                                 {"r", "u"}));
    Receiver* receiver = endpoints.receiver("r");
    Receiver* unicast = endpoints.receiver("u");
    ASSERT_TRUE(receiver && unicast);
    // The configuration has a single device, "dev", so index 0 is the receiver's parent.
    EXPECT_EQ("\"" + endpoints.node->devices()[0]->id + "\"", dataMember(*receiver, {"device_id"}));
    EXPECT_EQ("\"urn:x-nmos:transport:rtp\"", dataMember(*receiver, {"transport"}));
    EXPECT_EQ("\"urn:x-nmos:transport:rtp.ucast\"", dataMember(*unicast, {"transport"}));
    EXPECT_EQ(R"(["eth0"])", dataMember(*receiver, {"interface_bindings"}));
    EXPECT_EQ(R"({"sender_id":null,"active":false})", dataMember(*receiver, {"subscription"}));
    EXPECT_EQ("rx-a", receiver->resourceId);
    EXPECT_TRUE(receiver->custom);
    // The path is made from the resource id and not from the name: "rx-a" goes between "/var/rx-"
    // and ".sdp", which gives the doubled "rx". Without an id that place stays empty.
    EXPECT_EQ("/var/rx-rx-a.sdp", receiver->sdpFilePath());
    EXPECT_EQ("/var/rx-.sdp", unicast->sdpFilePath()) << "no resource id";
}

TEST(Receiver, LegSettersTakeOnlyLegsThatExist) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(std::string(R"("r": {"type": "receiver", "parent": "dev", )") + kOneLeg + "}", {"r"}));
    Receiver* receiver = endpoints.receiver("r");
    ASSERT_NE(nullptr, receiver);
    // The receiver has one leg, so index 1 is the first one past the end, and -1 checks that a
    // negative index is refused and not used for an access.
    EXPECT_FALSE(receiver->addMulticastIp(1, "239.9.9.9"));
    EXPECT_FALSE(receiver->addLinkOffsetDelay(1, 7));
    EXPECT_FALSE(receiver->addLinkOffsetDelay(-1, 7));
    EXPECT_TRUE(receiver->addMulticastIp(0, "239.9.9.9"));
    EXPECT_TRUE(receiver->addLinkOffsetDelay(0, 7));
    // The single leg in this text also shows that the refused calls neither added a leg nor wrote
    // into leg 0: the group and the link value are those of the accepted calls.
    EXPECT_EQ("-1/5004 dest= src= mcast=239.9.9.9 rtp=0 pt=96 link=7",
              vantrel_test::legsText(receiver->transportParams));
}

TEST(Receiver, EnabledOnStartupActivatesAtOnce) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(
        std::string(R"("r": {"type": "receiver", "parent": "dev", "enable_on_startup": true, )") + kOneLeg + "}",
        {"r"}));
    Receiver* receiver = endpoints.receiver("r");
    ASSERT_NE(nullptr, receiver);
    // The hand-over is already there when finish() returns, without the test running the node's
    // loop. The count is asserted first because the next line reads element 0.
    ASSERT_EQ(1u, endpoints.host().handOvers().size());
    EXPECT_EQ("activateResource", endpoints.host().handOvers()[0].operation);
    EXPECT_EQ(R"({"sender_id":null,"active":true})", dataMember(*receiver, {"subscription"}));
}

TEST(Receiver, EnabledOnStartupWithoutLegsStaysOff) {
    EndpointNode endpoints;
    // An empty group makes leg 0 unusable, as in the case "leg_0_without_group", so there is
    // nothing to activate.
    ASSERT_TRUE(endpoints.finish(
        R"("r": {"type": "receiver", "parent": "dev", "enable_on_startup": true, "multicast_ip": [""],
                 "destination_port": [5004], "rtp_payload": [96]})",
        {"r"}));
    // The setting itself is kept; what is missing is the activation, which would have shown as a
    // hand-over to the host.
    EXPECT_TRUE(endpoints.receiver("r")->enableOnStartup);
    EXPECT_TRUE(endpoints.host().handOvers().empty());
}

}  // namespace
