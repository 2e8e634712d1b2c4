// The base's own operations: leg records and setters, "auto" resolution of
// the active legs, the start-up refresh from the host, forced enable and
// disable, RTP payload types and the IS-04 subscription.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>

#include "support/json_text.h"
#include "support/log_capture.h"
#include "test_endpoint.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::TransportParam;
using vantrel_test::compact;
using vantrel_test::EndpointTest;
using vantrel_test::leg;
using vantrel_test::LogCapture;
using vantrel_test::member;
using vantrel_test::TestEndpoint;

// Every field of a leg, for comparisons.
std::string describe(const TransportParam& p) {
    // A bool prints as 1 or 0 and an empty text leaves two commas side by side, so each field
    // keeps its position in the line. A field added to TransportParam has to be added here too, or
    // the comparisons in this file won't notice when it changes.
    std::ostringstream out;
    out << p.source_port << "," << p.destination_port << "," << p.destination_ip << "," << p.source_ip << ","
        << p.multicast_ip << "," << p.reserved << "," << p.rtp_enabled << "," << p.rtp_payload << ","
        << p.ext_privacy_protocol << "," << p.ext_privacy_mode << "," << p.ext_privacy_iv << ","
        << p.ext_privacy_key_generator << "," << p.ext_privacy_key_version << "," << p.ext_privacy_key_id << ","
        << p.ext_privacy_ecdh_sender_public_key << "," << p.ext_privacy_ecdh_receiver_public_key << ","
        << p.ext_privacy_ecdh_curve << "," << p.rtcp_enabled << "," << p.rtcp_destination_ip << ","
        << p.rtcp_destination_port << "," << p.rtcp_source_port << "," << p.ext_link_offset_delay;
    return out.str();
}

// One line per leg, so a difference in the number of legs shows as well as one inside a leg. An
// empty list gives an empty text.
std::string describe(const std::vector<TransportParam>& legs) {
    std::string text;
    for (const TransportParam& one : legs) text += describe(one) + "\n";
    return text;
}

TEST(TransportParam, NewRecordHasNoRtcpAndNoLinkOffset) {
    // Each privacy argument is a different letter, so two neighbouring arguments swapped in the
    // constructor would show in the text below.
    const TransportParam made(5000, 5004, "239.1.1.1", "10.0.0.1", "239.1.1.2", true, 98, "p", "m", "i", "g", "v", "k",
                              "s", "r", "c");
    // The arguments come back in the order given, with the reserved field empty between the
    // multicast address and rtp_enabled. The tail "0,,-1,-1,-1" is what the constructor sets
    // without an argument: RTCP off, no RTCP address, and -1 for both RTCP ports and the link
    // offset.
    EXPECT_EQ("5000,5004,239.1.1.1,10.0.0.1,239.1.1.2,,1,98,p,m,i,g,v,k,s,r,c,0,,-1,-1,-1", describe(made));
}

// One leg setter with the check that belongs to it. The value that set writes has to differ from
// what leg() puts in a new record, because the test expects isSet to be false for a leg not yet
// written.
struct SetterCase {
    const char* name;
    std::function<bool(TestEndpoint&, int)> set;  // sets a value particular to the setter
    // Looks at the one field the setter is for and at the exact value set writes, so the two
    // lambdas of a row must be changed together.
    std::function<bool(const TransportParam&)> isSet;
};

// One row for each field that describe() prints, except reserved and ext_link_offset_delay. The
// first text of a row becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
const SetterCase kSetters[] = {
    {"source_port", [](TestEndpoint& e, int l) { return e.addSourcePort(l, 4000); },
     [](const TransportParam& p) { return p.source_port == 4000; }},
    {"destination_port", [](TestEndpoint& e, int l) { return e.addDestinationPort(l, 4001); },
     [](const TransportParam& p) { return p.destination_port == 4001; }},
    {"destination_ip", [](TestEndpoint& e, int l) { return e.addDestinationIp(l, "239.9.9.9"); },
     [](const TransportParam& p) { return p.destination_ip == "239.9.9.9"; }},
    {"source_ip", [](TestEndpoint& e, int l) { return e.addSourceIp(l, "10.9.9.9"); },
     [](const TransportParam& p) { return p.source_ip == "10.9.9.9"; }},
    {"multicast_ip", [](TestEndpoint& e, int l) { return e.addMulticastIp(l, "239.8.8.8"); },
     [](const TransportParam& p) { return p.multicast_ip == "239.8.8.8"; }},
    {"rtp_enabled", [](TestEndpoint& e, int l) { return e.addRtpEnabled(l, true); },
     [](const TransportParam& p) { return p.rtp_enabled; }},
    {"rtp_payload", [](TestEndpoint& e, int l) { return e.addRtpPayload(l, 111); },
     [](const TransportParam& p) { return p.rtp_payload == 111; }},
    {"privacy_protocol", [](TestEndpoint& e, int l) { return e.addPepProtocol(l, "RTP"); },
     [](const TransportParam& p) { return p.ext_privacy_protocol == "RTP"; }},
    {"privacy_mode", [](TestEndpoint& e, int l) { return e.addPepMode(l, "AES-128-CTR"); },
     [](const TransportParam& p) { return p.ext_privacy_mode == "AES-128-CTR"; }},
    {"privacy_iv", [](TestEndpoint& e, int l) { return e.addPepIv(l, "iv"); },
     [](const TransportParam& p) { return p.ext_privacy_iv == "iv"; }},
    {"privacy_key_generator", [](TestEndpoint& e, int l) { return e.addPepKeyGenerator(l, "kg"); },
     [](const TransportParam& p) { return p.ext_privacy_key_generator == "kg"; }},
    {"privacy_key_version", [](TestEndpoint& e, int l) { return e.addPepKeyVersion(l, "kv"); },
     [](const TransportParam& p) { return p.ext_privacy_key_version == "kv"; }},
    {"privacy_key_id", [](TestEndpoint& e, int l) { return e.addPepKeyId(l, "kid"); },
     [](const TransportParam& p) { return p.ext_privacy_key_id == "kid"; }},
    {"privacy_sender_key", [](TestEndpoint& e, int l) { return e.addPepEcdhSenderPublicKey(l, "spk"); },
     [](const TransportParam& p) { return p.ext_privacy_ecdh_sender_public_key == "spk"; }},
    {"privacy_receiver_key", [](TestEndpoint& e, int l) { return e.addPepEcdhReceiverPublicKey(l, "rpk"); },
     [](const TransportParam& p) { return p.ext_privacy_ecdh_receiver_public_key == "rpk"; }},
    {"privacy_curve", [](TestEndpoint& e, int l) { return e.addPepEcdhCurve(l, "secp256r1"); },
     [](const TransportParam& p) { return p.ext_privacy_ecdh_curve == "secp256r1"; }},
    {"rtcp_enabled", [](TestEndpoint& e, int l) { return e.addRtcpEnabled(l, true); },
     [](const TransportParam& p) { return p.rtcp_enabled; }},
    {"rtcp_destination_ip", [](TestEndpoint& e, int l) { return e.addRtcpDestinationIp(l, "239.7.7.7"); },
     [](const TransportParam& p) { return p.rtcp_destination_ip == "239.7.7.7"; }},
    {"rtcp_destination_port", [](TestEndpoint& e, int l) { return e.addRtcpDestinationPort(l, 4003); },
     [](const TransportParam& p) { return p.rtcp_destination_port == 4003; }},
    {"rtcp_source_port", [](TestEndpoint& e, int l) { return e.addRtcpSourcePort(l, 4004); },
     [](const TransportParam& p) { return p.rtcp_source_port == 4004; }},
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter. Without it the struct would be shown as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }

// EndpointTest is already a test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second ::testing::Test base.
class LegSetter : public EndpointTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(LegSetter, WritesOnlyAnExistingLeg) {
    const SetterCase& c = GetParam();
    TestEndpoint& endpoint = sender();
    // Index 0 is outside an empty list as well, so a setter has to compare with the actual number
    // of legs and must not create one.
    EXPECT_FALSE(c.set(endpoint, 0)) << "no legs at all";
    endpoint.transportParams = {leg(5000, 5004, "239.1.1.1"), leg(5000, 5004, "239.1.1.2")};
    const std::string before = describe(endpoint.transportParams);
    // With two legs the valid indexes are 0 and 1, so 2 is the first one past the end and -1 the
    // first one below the start.
    EXPECT_FALSE(c.set(endpoint, 2));
    EXPECT_FALSE(c.set(endpoint, -1));
    // Comparing the whole text shows that a refused call has left each printed field of both legs
    // alone, not just the one the setter is for.
    EXPECT_EQ(before, describe(endpoint.transportParams));
    // Leg 1 is written before leg 0. A setter that ignored its index and wrote the first leg would
    // then be caught by the two checks that follow.
    EXPECT_TRUE(c.set(endpoint, 1));
    EXPECT_TRUE(c.isSet(endpoint.transportParams[1]));
    EXPECT_FALSE(c.isSet(endpoint.transportParams[0]));
    EXPECT_TRUE(c.set(endpoint, 0));
    EXPECT_TRUE(c.isSet(endpoint.transportParams[0]));
}

INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, LegSetter, ::testing::ValuesIn(kSetters),
                         [](const auto& info) { return std::string(info.param.name); });

// One set of active legs before and after "auto" is resolved. The result is compared as compact
// text, so the members in resolved must stand in the same order as in activeLegs.
struct AutoCase {
    const char* name;
    int legs;  // how many of the two prepared legs the endpoint has
    const char* activeLegs;
    const char* resolved;
};

// Ports and privacy values come from leg 0 for each active leg: leg 1 resolves to 5004 and 5000
// although its own record has 6004 and 6000. Addresses follow the leg's index, and the third
// active leg, which has no record or binding of its own, gets the values of leg 1. A value with no
// source becomes -1 for a port and "" for a text.
const AutoCase kAuto[] = {
    {"two_legs_ports_from_leg_0_addresses_from_each_leg", 2,
     R"([{"destination_port": "auto", "source_port": "auto", "rtcp_destination_port": "auto", "rtcp_source_port": "auto",
          "destination_ip": "auto", "rtcp_destination_ip": "auto", "interface_ip": "auto", "source_ip": "auto"},
         {"destination_port": "auto", "source_port": "auto", "destination_ip": "auto", "rtcp_destination_ip": "auto",
          "interface_ip": "auto", "source_ip": "auto"},
         {"destination_ip": "auto", "source_ip": "auto"}])",
     R"([{"destination_port":5004,"source_port":5000,"rtcp_destination_port":5005,"rtcp_source_port":5001,)"
     R"("destination_ip":"239.1.1.1","rtcp_destination_ip":"239.1.1.1","interface_ip":"192.0.2.10","source_ip":"192.0.2.10"},)"
     R"({"destination_port":5004,"source_port":5000,"destination_ip":"239.2.2.2","rtcp_destination_ip":"239.2.2.2",)"
     R"("interface_ip":"198.51.100.10","source_ip":"198.51.100.10"},)"
     R"({"destination_ip":"239.2.2.2","source_ip":"198.51.100.10"}])"},
    {"one_leg_gives_leg_1_empty_addresses", 1,
     R"([{"destination_ip": "auto"}, {"destination_port": "auto", "destination_ip": "auto"}])",
     R"([{"destination_ip":"239.1.1.1"},{"destination_port":5004,"destination_ip":""}])"},
    {"no_legs_give_minus_one_and_empty_texts", 0,
     R"([{"source_port": "auto", "destination_ip": "auto", "ext_privacy_protocol": "auto"}])",
     R"([{"source_port":-1,"destination_ip":"","ext_privacy_protocol":""}])"},
    {"only_the_exact_text_auto_is_replaced", 2,
     R"([{"destination_port": "AUTO", "source_port": "Auto", "destination_ip": "automatic", "source_ip": null,
          "interface_ip": 5, "rtcp_destination_ip": "239.5.5.5"}, 7])",
     R"([{"destination_port":"AUTO","source_port":"Auto","destination_ip":"automatic","source_ip":null,)"
     R"("interface_ip":5,"rtcp_destination_ip":"239.5.5.5"},7])"},
    {"privacy_values_come_from_leg_0", 2,
     R"([{"ext_privacy_protocol": "auto"}, {"ext_privacy_protocol": "auto", "ext_privacy_key_id": "auto"}])",
     R"([{"ext_privacy_protocol":"RTP"},{"ext_privacy_protocol":"RTP","ext_privacy_key_id":"key-0"}])"},
};

void PrintTo(const AutoCase& c, std::ostream* out) { *out << c.name; }

class AutoResolution : public EndpointTest, public ::testing::WithParamInterface<AutoCase> {
protected:
    void SetUp() override {
        useInterfaces({{"eth0", "192.0.2.10", "00-00-00-00-00-01"}, {"eth1", "198.51.100.10", "00-00-00-00-00-02"}});
    }
};

TEST_P(AutoResolution, ResolvesFromLegsAndBindings) {
    const AutoCase& c = GetParam();
    TestEndpoint& endpoint = sender();
    endpoint.interfaceBindings = {"eth0", "eth1"};
    TransportParam first = leg(5000, 5004, "239.1.1.1");
    first.rtcp_destination_ip = "239.1.1.1";
    first.rtcp_destination_port = 5005;
    first.rtcp_source_port = 5001;
    first.ext_privacy_protocol = "RTP";
    first.ext_privacy_key_id = "key-0";
    // The second record differs from the first in its ports, group and privacy protocol, so a
    // value taken from the wrong leg can't look right by chance.
    TransportParam second = leg(6000, 6004, "239.2.2.2");
    second.rtcp_destination_ip = "239.2.2.2";
    second.ext_privacy_protocol = "ignored";
    const std::vector<TransportParam> prepared = {first, second};
    // Copies the first c.legs records, so a row's count must lie between 0 and 2. A larger one
    // would run past the end of prepared.
    endpoint.transportParams.assign(prepared.begin(), prepared.begin() + c.legs);
    // Puts the legs into the active document too, which is the one resolved below.
    endpoint.stageLegs(c.activeLegs);
    {
        // The test holds activeMutex around the call, and the block ends the lock before the
        // document is read back.
        std::lock_guard<std::mutex> lock(endpoint.activeMutex);
        endpoint.resolveActiveAuto();
    }
    EXPECT_EQ(c.resolved, member(endpoint.activeText(), {"transport_params"}));
}

INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, AutoResolution, ::testing::ValuesIn(kAuto),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointTest, InterfaceBindingOutsideTheListGivesEmptyAddress) {
    TestEndpoint& endpoint = receiver();
    // With a single binding, index 0 is the only valid one.
    endpoint.interfaceBindings = {"lo"};
    EXPECT_EQ("127.0.0.1", endpoint.interfaceBindingIpAddress(0));
    // Starts after the valid lookup, so the text compared below belongs to the two refused ones,
    // one line for each.
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ("", endpoint.interfaceBindingIpAddress(1));
    EXPECT_EQ("", endpoint.interfaceBindingIpAddress(-1));
    EXPECT_EQ("Invalid index\nInvalid index\n", errors.text());
}

TEST_F(EndpointTest, UpdateStagedCopiesTheHostsLegValues) {
    TestEndpoint& endpoint = receiver();
    // The host's record lacks a port and a group but has a source address. That shows which
    // missing values overwrite the document and which leave it alone.
    TransportParam first = leg(-1, -1, "", "10.0.0.1", "");  // no port, no group
    first.rtp_enabled = true;
    first.ext_privacy_protocol = "RTP";
    endpoint.transportParams = {first};
    // Three legs are staged against one record from the host: leg 0 has a counterpart, legs 1 and
    // 2 have none.
    endpoint.stageLegs(R"([{"multicast_ip": "239.1.1.1", "destination_port": 5004, "rtp_enabled": false},
                            {"multicast_ip": "239.1.1.2", "destination_port": 5006, "rtp_enabled": true},
                            {"multicast_ip": "239.1.1.3", "rtp_enabled": true}])");
    const std::string versionBefore = endpoint.registrationVersion();
    EXPECT_TRUE(endpoint.updateStaged(true));
    // The host's port of -1 replaces the staged ports, but its empty group does not replace
    // multicast_ip. Leg 1 is turned off because the host has no record for it, while leg 2 keeps
    // the rtp_enabled it had and gets no destination_port, since it had none. The privacy protocol
    // of leg 0 is added to all three legs, and source_ip to leg 0 alone.
    const char* const expected =
        R"([{"multicast_ip":"239.1.1.1","destination_port":-1,"rtp_enabled":true,"ext_privacy_protocol":"RTP","source_ip":"10.0.0.1"},)"
        R"({"multicast_ip":"239.1.1.2","destination_port":-1,"rtp_enabled":false,"ext_privacy_protocol":"RTP"},)"
        R"({"multicast_ip":"239.1.1.3","rtp_enabled":true,"ext_privacy_protocol":"RTP"}])";
    EXPECT_EQ(expected, member(endpoint.stagedText(), {"transport_params"}));
    EXPECT_EQ(expected, member(endpoint.activeText(), {"transport_params"}));
    EXPECT_EQ("true", member(endpoint.stagedText(), {"master_enable"}));
    EXPECT_EQ("true", member(endpoint.activeText(), {"master_enable"}));
    // updateStaged(true) also makes the subscription active, and that change gives the
    // registration its new version.
    EXPECT_EQ(R"({"sender_id":null,"active":true})", endpoint.subscription());
    EXPECT_NE(versionBefore, endpoint.registrationVersion());
}

TEST_F(EndpointTest, UpdateStagedWithoutLegsTurnsTheStagedLegsOff) {
    TestEndpoint& endpoint = sender();
    endpoint.stageLegs(R"([{"destination_ip": "239.1.1.1", "destination_port": 5004, "rtp_enabled": true}])");
    EXPECT_TRUE(endpoint.updateStaged(false));
    // The group stays, but port 5004 becomes -1 and rtp_enabled becomes false, as for a staged leg
    // the host has no record of.
    EXPECT_EQ(R"([{"destination_ip":"239.1.1.1","destination_port":-1,"rtp_enabled":false}])",
              member(endpoint.stagedText(), {"transport_params"}));
    EXPECT_EQ(R"({"receiver_id":null,"active":false})", endpoint.subscription());
}

TEST_F(EndpointTest, ForceDisableTurnsEverythingOffAndTellsTheHost) {
    TestEndpoint& endpoint = receiver();
    // One record against two staged legs, so the checks at the end also cover a leg that the host
    // knows nothing about.
    endpoint.transportParams = {leg(-1, 5004, "", "", "239.1.1.1")};
    endpoint.stageLegs(R"([{"multicast_ip": "239.1.1.1", "rtp_enabled": true}, {"rtp_enabled": true}])");
    {
        std::lock_guard<std::mutex> lock(endpoint.stagedMutex);
        vantrel::nmos::vtl_json_add_or_replace(endpoint.staged, "sender_id",
                                               cJSON_CreateString("1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10"));
    }
    EXPECT_TRUE(endpoint.forceEnable());
    EXPECT_EQ(1, endpoint.activations);
    // The staged peer is not carried into the subscription by a forced enable: sender_id is still
    // null here, which is why the next block puts a peer there by hand.
    EXPECT_EQ(R"({"sender_id":null,"active":true})", endpoint.subscription());
    {
        std::lock_guard<std::mutex> lock(endpoint.registrationMutex);  // a peer the registration names
        vantrel::nmos::vtl_json_add_or_replace(cJSON_GetObjectItemCaseSensitive(endpoint.data(), "subscription"),
                                               "sender_id", cJSON_CreateString("1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10"));
    }
    host().setResult("deactivateResource", false);
    // The host's refusal is passed on as the return value, but it doesn't undo anything: the
    // checks below find the documents and the subscription already turned off.
    EXPECT_FALSE(endpoint.forceDisable()) << "the host's result";
    EXPECT_EQ(1, host().callCount("deactivateResource"));
    EXPECT_EQ("null", member(endpoint.stagedText(), {"sender_id"}));
    EXPECT_EQ(R"({"sender_id":null,"active":false})", endpoint.subscription());
    // The staged and the active document must agree, and the "0" and "1" in the paths pick the leg
    // from the array.
    for (const std::string& document : {endpoint.stagedText(), endpoint.activeText()}) {
        EXPECT_EQ("false", member(document, {"master_enable"}));
        EXPECT_EQ("false", member(document, {"transport_params", "0", "rtp_enabled"}));
        EXPECT_EQ("false", member(document, {"transport_params", "1", "rtp_enabled"}));
    }
}

TEST_F(EndpointTest, ForceRtpEnableLeavesMasterEnableAndHostAlone) {
    TestEndpoint& endpoint = sender();
    // The second leg has no rtp_enabled and an "auto" port, to show that the member is added where
    // it is missing and that "auto" is resolved in the active document but kept in the staged one.
    endpoint.stageLegs(R"([{"rtp_enabled": false}, {"destination_port": "auto"}])");
    endpoint.transportParams = {leg(5000, 5004, "239.1.1.1")};
    endpoint.forceRtpEnable();
    EXPECT_EQ(R"([{"rtp_enabled":true},{"destination_port":"auto","rtp_enabled":true}])",
              member(endpoint.stagedText(), {"transport_params"}));
    EXPECT_EQ(R"([{"rtp_enabled":true},{"destination_port":5004,"rtp_enabled":true}])",
              member(endpoint.activeText(), {"transport_params"}));
    EXPECT_EQ("false", member(endpoint.stagedText(), {"master_enable"}));
    EXPECT_EQ(0, endpoint.activations);
    EXPECT_EQ(0, host().callCount("deactivateResource"));
}

TEST_F(EndpointTest, RtpPayloadTypesOnePerLeg) {
    TestEndpoint& endpoint = sender();
    endpoint.transportParams = {leg(5000, 5004, "239.1.1.1"), leg(5000, 5004, "239.1.1.2")};
    // A null list is refused. The log capture starts after this call, so the text compared below
    // covers the list of the wrong length alone.
    EXPECT_FALSE(endpoint.setRtpPayload(nullptr));
    LogCapture errors(vantrel::logger::error);
    vantrel_test::Json one = vantrel_test::parse("[97]");
    EXPECT_FALSE(endpoint.setRtpPayload(one.get()));
    EXPECT_EQ("Number of rtp payload types does not match Number of Interfaces\n", errors.text());
    // The list [97] is refused as a whole: leg 0 keeps 96 even though there was a value for it.
    EXPECT_EQ(96, endpoint.transportParams[0].rtp_payload);
    // An element that is a text instead of a number does not fail the call. It is stored as -1, so
    // the legs end with 97 and -1.
    vantrel_test::Json two = vantrel_test::parse(R"([97, "98"])");
    EXPECT_TRUE(endpoint.setRtpPayload(two.get()));
    EXPECT_EQ(97, endpoint.transportParams[0].rtp_payload);
    EXPECT_EQ(-1, endpoint.transportParams[1].rtp_payload);
    EXPECT_EQ("[]", member(endpoint.stagedText(), {"transport_params"})) << "documents untouched";
}

TEST_F(EndpointTest, SubscriptionUnchangedValueIsNoNewVersion) {
    TestEndpoint& endpoint = sender();
    const std::string version = endpoint.registrationVersion();
    // The new sender is already inactive, so setting false changes nothing and the version must
    // stay.
    endpoint.setIs04Active(false, true);
    EXPECT_EQ(version, endpoint.registrationVersion());
    // The version is the host's TAI time written as seconds:nanoseconds, so this clock gives
    // "1700000000:5" once the value really changes.
    host().setTaiTime({1700000000, 5});
    endpoint.setIs04Active(true, true);
    EXPECT_EQ("1700000000:5", endpoint.registrationVersion());
    EXPECT_TRUE(endpoint.is04Active);
    EXPECT_EQ(R"({"receiver_id":null,"active":true})", endpoint.subscription());
}

}  // namespace
