// Senders from configuration: legs, interface bindings, the staged and active
// documents (member order compared as text), format fields and registration
// members.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "device/device.h"
#include "endpoint_node.h"
#include "support/json_text.h"
#include "flow/flow.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_test::dataMember;
using vantrel_test::EndpointNode;
using vantrel_test::kEth0;
using vantrel_test::kEth0NoAddress;
using vantrel_test::kEth1;
using vantrel_test::kEth1NoAddress;
using vantrel_test::LogCapture;
using vantrel_test::TestInterface;

namespace {

const char* const kOneLeg = vantrel_test::kSenderLeg;
const char kTwoLegs[] = R"("destination_ip": ["239.0.0.1", "239.0.1.1"], "source_port": [5004, 6004],
    "destination_port": [5006, 6006], "rtp_payload": [96, 98])";

// One row: interfaces and settings in, expected results out. Rows are filled by position, and
// bindings, legs and stagedLegs are all strings, so swapping two of them still compiles. The
// sender's legs and its staged legs have separate columns because they can differ: a leg with port
// 0 stays in the first and is absent from the second.
struct LegCase {
    const char* name;
    std::vector<TestInterface> interfaces;
    const char* flow;
    std::string members;  // of the sender "s"
    bool registers;
    std::string bindings;    // joined with ","
    std::string legs;        // vantrel_test::legsText
    std::string stagedLegs;  // the staged "transport_params", compact
    const char* logged;      // a message the set-up logs, or ""
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure; otherwise it would dump the bytes of the struct.
void PrintTo(const LegCase& c, std::ostream* out) { *out << c.name; }

// The staged form of leg 0 on kEth0. The settings give no source address, so "source_ip" is the
// interface's 10.0.0.1. Members must stay in this order, since the comparison is of text.
const std::string kPlainLeg0 =
    R"({"destination_ip":"239.0.0.1","source_ip":"10.0.0.1","destination_port":5006,"source_port":5004,"rtp_enabled":false})";

// Rows worth knowing before a change: staged privacy is taken from leg 0 and written to each leg,
// so leg 1's RTP_KV is staged as RTP, and privacy set on leg 1 alone is not staged. RTCP ports are
// the RTP ports plus one, 5004/5006 giving 5005/5007. Legs go with interfaces by index: when
// interface 0 has no address, leg 0 is left out and leg 1 goes out on eth1. A second leg with just
// one binding is still staged, but with an empty "source_ip".
std::vector<LegCase> legCases() {
    return {
        {"one_leg",
         {kEth0},
         "vflow",
         kOneLeg,
         true,
         "eth0",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96",
         "[" + kPlainLeg0 + "]",
         ""},
        {"two_legs_carry_the_privacy_of_leg_0",
         {kEth0, kEth1},
         "vflow",
         std::string(kTwoLegs) +
             R"(, "ext_privacy_protocol": ["RTP", "RTP_KV"], "ext_privacy_mode": ["AES-128-CTR", ""],
             "ext_privacy_key_id": ["", "k1"])",
         true,
         "eth0,eth1",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 privacy=RTP,AES-128-CTR,,,,,,, | "
         "6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98 privacy=RTP_KV,,,,,k1,,,",
         R"([{"destination_ip":"239.0.0.1","source_ip":"10.0.0.1","destination_port":5006,"source_port":5004,)"
         R"("rtp_enabled":false,"ext_privacy_protocol":"RTP","ext_privacy_mode":"AES-128-CTR"},)"
         R"({"destination_ip":"239.0.1.1","source_ip":"10.0.1.1","destination_port":6006,"source_port":6004,)"
         R"("rtp_enabled":false,"ext_privacy_protocol":"RTP","ext_privacy_mode":"AES-128-CTR"}])",
         ""},
        {"privacy_of_leg_1_alone_is_staged_nowhere",
         {kEth0, kEth1},
         "vflow",
         std::string(kTwoLegs) + R"(, "ext_privacy_protocol": ["", "RTP"])",
         true,
         "eth0,eth1",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 | 6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98 "
         "privacy=RTP,,,,,,,,",
         "[" + kPlainLeg0 +
             R"(,{"destination_ip":"239.0.1.1","source_ip":"10.0.1.1","destination_port":6006,"source_port":6004,"rtp_enabled":false}])",
         ""},
        {"interface_0_without_address_admits_only_leg_1",
         {kEth0NoAddress, kEth1},
         "vflow",
         kTwoLegs,
         true,
         "eth1",
         "6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98",
         R"([{"destination_ip":"239.0.1.1","source_ip":"10.0.1.1","destination_port":6006,"source_port":6004,"rtp_enabled":false}])",
         ""},
        {"binding_without_address_is_skipped",
         {kEth0, kEth1NoAddress},
         "vflow",
         std::string(kOneLeg) + R"(, "interface_bindings": ["eth1", "eth0"])",
         true,
         "eth0",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96",
         "[" + kPlainLeg0 + "]",
         ""},
        {"bindings_that_are_no_array_count_as_none",
         {kEth0, kEth1},
         "vflow",
         std::string(kOneLeg) + R"(, "interface_bindings": "eth1")",
         true,
         "eth0,eth1",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96",
         "[" + kPlainLeg0 + "]",
         ""},
        {"more_legs_than_interfaces",
         {kEth0, kEth1},
         "vflow",
         R"("destination_ip": ["239.0.0.1", "239.0.1.1", "239.0.2.1"], "source_port": [1, 2, 3],
            "destination_port": [1, 2, 3], "rtp_payload": [96, 96, 96])",
         false,
         "eth0,eth1",
         "",
         "[]",
         "Error updating registration for resource: s\n"},
        {"ipmx_flow_gives_rtcp",
         {kEth0},
         "iflow",
         kOneLeg,
         true,
         "eth0",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 rtcp=1:5005/5007:239.0.0.1",
         R"([{"destination_ip":"239.0.0.1","source_ip":"10.0.0.1","destination_port":5006,"source_port":5004,)"
         R"("rtp_enabled":false,"rtcp_destination_ip":"239.0.0.1","rtcp_destination_port":5007,"rtcp_source_port":5005,)"
         R"("rtcp_enabled":true}])",
         ""},
        {"source_port_0_is_no_usable_leg",
         {kEth0},
         "vflow",
         R"("destination_ip": ["239.0.0.1"], "source_port": [0], "destination_port": [5006], "rtp_payload": [96])",
         false,
         "eth0",
         "0/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96",
         "[]",
         "Sender s has no usable first leg"},
        {"leg_1_with_port_0_is_dropped",
         {kEth0, kEth1},
         "vflow",
         R"("destination_ip": ["239.0.0.1", "239.0.1.1"], "source_port": [5004, 6004], "destination_port": [5006, 0],
            "rtp_payload": [96, 98])",
         true,
         "eth0,eth1",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 | 6004/0 dest=239.0.1.1 src= mcast= rtp=0 pt=98",
         "[" + kPlainLeg0 + "]",
         ""},
        {"two_legs_one_binding",
         {kEth0, kEth1},
         "vflow",
         std::string(kTwoLegs) + R"(, "interface_bindings": ["eth0"])",
         true,
         "eth0",
         "5004/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=96 | 6004/6006 dest=239.0.1.1 src= mcast= rtp=0 pt=98",
         "[" + kPlainLeg0 +
             R"(,{"destination_ip":"239.0.1.1","source_ip":"","destination_port":6006,"source_port":6004,"rtp_enabled":false}])",
         "Invalid index\n"},
        {"unequal_arrays",
         {kEth0, kEth1},
         "vflow",
         R"("destination_ip": ["239.0.0.1", "239.0.1.1"], "source_port": [5004, 6004], "destination_port": [5006, 6006],
            "rtp_payload": [96])",
         false,
         "",
         "",
         "[]",
         "Transport parameter array sizes are not equal\n"},
        {"missing_array",
         {kEth0},
         "vflow",
         R"("destination_ip": ["239.0.0.1"], "source_port": [5004], "destination_port": [5006])",
         false,
         "",
         "",
         "[]",
         "Transport parameter array sizes are not equal\n"},
        {"entries_of_other_types",
         {kEth0},
         "vflow",
         R"("destination_ip": ["239.0.0.1"], "source_port": ["5004"], "destination_port": [5006], "rtp_payload": [null])",
         false,
         "eth0",
         "-1/5006 dest=239.0.0.1 src= mcast= rtp=0 pt=-1",
         "[]",
         "Sender s has no usable first leg"},
    };
}

// Holds no state: each case builds its own node, so no case sees the documents of another.
class SenderLegs : public ::testing::TestWithParam<LegCase> {};

// Runs one row through the whole set-up, then compares the results from the inside out: bindings,
// legs, staged legs, the staged document around them, and the active document.
TEST_P(SenderLegs, FromConfigurationToLegsBindingsAndStagedDocument) {
    const LegCase& c = GetParam();
    EndpointNode endpoints(c.interfaces);
    // Has to exist before finish() runs, because the messages checked at the end are logged during
    // that call.
    LogCapture log;
    // Gives a fragment such as "s": {"type": "sender", "parent": "vflow", ...}, again without
    // outer braces. The row's members come last and so must not end in a comma.
    const std::string settings =
        std::string(R"("s": {"type": "sender", "parent": ")") + c.flow + R"(", )" + c.members + "}";
    // A refused registration is the expected result of several rows, so this is an EXPECT and the
    // checks below run for those rows too.
    EXPECT_EQ(c.registers, endpoints.finish(settings, {"s"})) << log.text();
    Sender* sender = endpoints.sender("s");
    // The sender object exists even when it did not register; the lines below dereference it.
    ASSERT_NE(nullptr, sender);
    // Bindings are not cut down to the number of legs: one leg on a node with two interfaces still
    // shows "eth0,eth1". They stay empty when the parameter arrays have unequal sizes.
    EXPECT_EQ(c.bindings, vantrel_test::bindingsText(*sender));
    // The text starts with source port/destination port. "src=" is empty because the interface
    // address goes into the staged document and not into these legs. An entry of the wrong type
    // reads as -1: the source port "5004" given as a string and a null payload type show as
    // "-1/5006 ... pt=-1".
    EXPECT_EQ(c.legs, vantrel_test::legsText(sender->transportParams));
    // Compared by itself first, so that a wrong leg is told apart from a wrong document around it.
    // With destination port 0 on leg 1, the text above still has two legs and this array has one.
    EXPECT_EQ(c.stagedLegs,
              vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(sender->staged, "transport_params")));
    // The members around the legs are the same for each row, including those that fail to
    // register, where "transport_params" is an empty array.
    EXPECT_EQ(R"({"receiver_id":null,"master_enable":false,"activation":{"mode":null,"requested_time":null,)"
              R"("activation_time":null},"transport_params":)" +
                  c.stagedLegs + "}",
              vantrel_test::stagedText(*sender));
    // The active document is a copy once the sender registers; none otherwise.
    EXPECT_EQ(c.registers ? vantrel_test::stagedText(*sender) : "", vantrel_test::activeText(*sender));
    // An empty text switches the check off; it does not claim that the set-up logged nothing.
    if (*c.logged) {
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Sender, SenderLegs, ::testing::ValuesIn(legCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Three senders of different formats share one node. Some are given keys that belong to another
// format, to show that those keys are passed over and the fields keep their initial values.
TEST(Sender, FormatFieldsAndDescriptionsFromConfiguration) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(std::string(R"(
        "video": {"type": "sender", "parent": "vflow", "packing_mode": "GPM", "transfer_profile": "2110TPW",
                  "input": "hdmi1", "num_channels": 8, "resource_id": "tx-v", "custom": true,
                  "owner_description": "owner", "session_description": 5, "asynchronous_media": true, )") +
                                     kOneLeg + R"(},
        "audio": {"type": "sender", "parent": "aflow", "packing_mode": "GPM", )" +
                                     kOneLeg + R"(},
        "data": {"type": "sender", "parent": "dflow", "num_channels": 2, "packing_mode": "BPM", )" +
                                     kOneLeg + "}",
                                 {"video", "audio", "data"}));
    Sender* video = endpoints.sender("video");
    Sender* audio = endpoints.sender("audio");
    Sender* data = endpoints.sender("data");
    ASSERT_TRUE(video && audio && data);
    // No sender's settings name a format, so the media type has to come from the parent flow.
    EXPECT_EQ(Resource::MediaType::Video, video->mediaType);
    EXPECT_EQ("GPM", video->packing_mode);
    EXPECT_EQ("2110TPW", video->transfer_profile);
    EXPECT_EQ("hdmi1", video->input);
    // The settings do hold "num_channels": 8; -1 is the value of a number that was not read.
    EXPECT_EQ(-1, video->num_channels) << "a video sender reads no audio keys";
    EXPECT_EQ("tx-v", video->resourceId);
    EXPECT_TRUE(video->custom);
    EXPECT_EQ("owner", video->owner_description);
    // The configured 5 is a number, so the field keeps "-", the same value the audio sender's
    // "owner_description" has below without any setting.
    EXPECT_EQ("-", video->session_description) << "not a text";
    EXPECT_TRUE(video->asynchronous_media);

    EXPECT_EQ(Resource::MediaType::Audio, audio->mediaType);
    // Here the key is simply absent, unlike on the video sender, and the result is the same -1.
    EXPECT_EQ(-1, audio->num_channels);
    EXPECT_EQ(-1, audio->packet_time);
    EXPECT_EQ("", audio->packing_mode) << "an audio sender reads no video keys";
    EXPECT_EQ("", audio->resourceId);
    EXPECT_FALSE(audio->custom);
    EXPECT_EQ("-", audio->owner_description);
    EXPECT_FALSE(audio->asynchronous_media);

    EXPECT_EQ(Resource::MediaType::Data, data->mediaType);
    // A data sender reads neither group of keys: both "num_channels": 2 and "packing_mode": "BPM"
    // are configured above and leave no trace.
    EXPECT_EQ(-1, data->num_channels);
    EXPECT_EQ("", data->packing_mode);
}

TEST(Sender, RegistrationMembers) {
    EndpointNode endpoints({kEth0});
    ASSERT_TRUE(endpoints.finish(
        std::string(R"("s": {"type": "sender", "parent": "xsflow", "transfer_profile": "2110TPN", )") + kOneLeg + R"(},
                    "u": {"type": "sender", "parent": "aflow", "transport": "urn:x-nmos:transport:rtp.ucast", )" +
            kOneLeg + "}",
        {"s", "u"}));
    Sender* sender = endpoints.sender("s");
    Sender* unicast = endpoints.sender("u");
    ASSERT_TRUE(sender && unicast);
    Resource* device = endpoints.node->devices()[0];
    // dataMember() gives JSON text, so an expected string carries its own quotation marks, and a
    // member that is absent compares equal to "".
    EXPECT_EQ("\"" + device->id + "\"", dataMember(*sender, {"device_id"}));
    EXPECT_EQ("\"" + sender->flow()->id + "\"", dataMember(*sender, {"flow_id"}));
    // Both senders have the same leg. The one that names no transport is registered as multicast,
    // the other keeps the transport it was given.
    EXPECT_EQ("\"urn:x-nmos:transport:rtp.mcast\"", dataMember(*sender, {"transport"}));
    EXPECT_EQ("\"urn:x-nmos:transport:rtp.ucast\"", dataMember(*unicast, {"transport"}));
    // The transport file's URL names IS-05 v1.0 whatever versions the node serves.
    EXPECT_EQ("\"http://10.0.0.1:8080/x-nmos/connection/v1.0/single/senders/" + sender->id + "/transportfile\"",
              dataMember(*sender, {"manifest_href"}));
    EXPECT_EQ(R"(["eth0"])", dataMember(*sender, {"interface_bindings"}));
    EXPECT_EQ(R"({"receiver_id":null,"active":false})", dataMember(*sender, {"subscription"}));

    // JPEG XS members come with a format change of the flow, and stay when
    // the flow stops being JPEG XS.
    EXPECT_EQ("", dataMember(*sender, {"bit_rate"}));
    Flow* flow = sender->flow();
    flow->bit_rate = 200000;
    // Setting the field is not enough: the flow's updateRegistration() is what carries the new bit
    // rate into the sender's registration data.
    flow->updateRegistration(false);
    EXPECT_EQ("200000", dataMember(*sender, {"bit_rate"}));
    // The value is the configured "transfer_profile", which appears here together with the bit
    // rate.
    EXPECT_EQ("\"2110TPN\"", dataMember(*sender, {"st2110_21_sender_type"}));
    flow->jpegXs = false;
    // A second value makes the check below meaningful: a sender that still copied from the flow
    // would show 1 instead of 200000.
    flow->bit_rate = 1;
    const std::string before = sender->version();
    // Versions are made from the time, so 2 ms must pass for the next one to differ from the one
    // just read.
    usleep(2000);
    flow->updateRegistration(false);
    EXPECT_EQ("200000", dataMember(*sender, {"bit_rate"}));
    // The sender gets a new version even though its JPEG XS members stayed as they were.
    EXPECT_NE(before, sender->version());
    EXPECT_EQ("", dataMember(*unicast, {"bit_rate"})) << "not a JPEG XS flow";
}

// finish() has already staged the sender once. The test replaces the document with one that is
// easy to recognise and stages again.
TEST(Sender, SecondStagingChangesNothing) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(std::string(R"("s": {"type": "sender", "parent": "vflow", )") + kOneLeg + "}", {"s"}));
    Sender* sender = endpoints.sender("s");
    ASSERT_NE(nullptr, sender);
    // Enabled but without legs, unlike what the configuration gives: if initStaged() rebuilt the
    // document, the leg would come back and "master_enable" would be false.
    vantrel_test::setDocuments(*sender, R"({"master_enable": true, "transport_params": []})", "");
    // An existing staged document counts as success, not as an error.
    EXPECT_TRUE(sender->initStaged());
    EXPECT_EQ(R"({"master_enable":true,"transport_params":[]})", vantrel_test::stagedText(*sender));
    // "master_enable" is true in the document now, yet the repeated call must not start an
    // activation from it.
    EXPECT_EQ(0, endpoints.host().callCount("activateResource"));
}

// The activation takes place within finish(): the node's loop is never run here, and the host has
// already been handed the legs.
TEST(Sender, EnabledOnStartupActivatesAtOnce) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(
        std::string(R"("s": {"type": "sender", "parent": "vflow", "enable_on_startup": true, )") + kOneLeg + "}",
        {"s"}));
    Sender* sender = endpoints.sender("s");
    ASSERT_NE(nullptr, sender);
    // An ASSERT, since the lines below index the first hand-over. Exactly one is expected, so a
    // repeated activation fails too.
    ASSERT_EQ(1u, endpoints.host().handOvers().size());
    EXPECT_EQ("activateResource", endpoints.host().handOvers()[0].operation);
    EXPECT_EQ("5004/5006 dest=239.0.0.1 src=127.0.0.1 mcast= rtp=1 pt=96",
              vantrel_test::legsText(endpoints.host().handOvers()[0].transportParams));
    EXPECT_EQ("true", vantrel_test::member(vantrel_test::stagedText(*sender), {"master_enable"}));
    EXPECT_EQ(R"({"receiver_id":null,"active":true})", dataMember(*sender, {"subscription"}));
}

}  // namespace
