// The node's own stage schemas (config/json/schemas/, checked with the
// library's validator) accept and refuse exactly what the official IS-05
// stage schemas do (checked with an independent validator). One file serves
// both API versions. Where they differ, ours follows v1.1 on leg members (it
// refuses those it does not name, except "ext_" ones; v1.0 takes any) and
// v1.0 on a transport file without "data" and "type" (v1.1 requires both).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "vtl_json/vtl_json.h"

namespace {

// One document for three validators: the node's own schema, the official v1.0 and the official
// v1.1. The two official answers are worked out from valid and otherAnswer, so a row never states
// them separately.
struct Document {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // Picks the schemas, as the two kinds differ: receiver_id belongs to a sender's document and
    // sender_id to a receiver's, and a transport_file is accepted for a receiver alone.
    bool sender;  // else receiver
    // Given to the validators as text, so a row can also hold a document that isn't an object,
    // such as "[]" or "null".
    std::string json;
    // The answer expected from the node's own schema, and from the official ones too unless
    // otherAnswer names one of them.
    bool valid;
    const char* otherAnswer = "";  // the official version that answers otherwise: "v1.0", "v1.1" or none
};

// Without this overload GoogleTest would print a failing parameter as the raw bytes of the struct.
void PrintTo(const Document& d, std::ostream* out) { *out << d.name; }

// Wraps the members in a document with a single leg. The argument is the inside of an object
// without its braces: "destination_port": 0 becomes {"transport_params": [{"destination_port":
// 0}]}. Several members are separated by commas in the argument itself.
std::string leg(const std::string& members) { return R"({"transport_params": [{)" + members + "}]}"; }

// Many rows sit at a limit: a destination port may be 1 to 65535, so 0 and 65536 are refused,
// while a source port may be 0. The schema judges the form and not the sense, so a scheduled
// activation with a null time passes here, though patchStaged answers it with 400. In the same way
// "0:2500000000" passes, because nanoseconds beyond one second are left for patchStaged to
// normalise. Changing the schema files means checking these rows against both official versions.
const Document kDocuments[] = {
    // Whole documents.
    {"sender_empty", true, "{}", true},
    {"receiver_empty", false, "{}", true},
    {"not_an_object", true, "[]", false},
    {"null_document", false, "null", false},
    {"unknown_member", true, R"({"label": "x"})", false},
    {"sender_with_a_transport_file", true, R"({"transport_file": {"data": null, "type": null}})", false},
    {"sender_with_sender_id", true, R"({"sender_id": null})", false},
    {"receiver_with_receiver_id", false, R"({"receiver_id": null})", false},
    {"master_enable", true, R"({"master_enable": true})", true},
    {"master_enable_number", false, R"({"master_enable": 1})", false},
    {"master_enable_text", true, R"({"master_enable": "true"})", false},
    // Peer ids.
    {"peer_null", true, R"({"receiver_id": null})", true},
    {"peer_uuid", false, R"({"sender_id": "1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10"})", true},
    {"peer_uuid_upper_case", true, R"({"receiver_id": "1C0D9A4B-52C6-4B0E-8C26-7B1D5B7E2F10"})", false},
    {"peer_uuid_version_0", false, R"({"sender_id": "1c0d9a4b-52c6-0b0e-8c26-7b1d5b7e2f10"})", false},
    {"peer_uuid_variant_c", true, R"({"receiver_id": "1c0d9a4b-52c6-4b0e-cc26-7b1d5b7e2f10"})", false},
    {"peer_uuid_too_long", false, R"({"sender_id": "1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f100"})", false},
    {"peer_number", true, R"({"receiver_id": 5})", false},
    // Activation.
    {"activation_mode_null", true, R"({"activation": {"mode": null}})", true},
    {"activation_immediate", false, R"({"activation": {"mode": "activate_immediate", "requested_time": null}})", true},
    {"activation_relative", true,
     R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "2:500000000"}})", true},
    {"activation_nanoseconds_past_a_second", false,
     R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "0:2500000000"}})", true},
    {"activation_25_digit_seconds", true,
     R"({"activation": {"mode": "activate_scheduled_absolute", "requested_time": "9999999999999999999999999:0"}})",
     true},
    {"activation_scheduled_without_time", false,
     R"({"activation": {"mode": "activate_scheduled_absolute", "requested_time": null}})", true},
    {"activation_time_decimal", true,
     R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "1.5"}})", false},
    {"activation_time_negative", false,
     R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "-1:0"}})", false},
    {"activation_time_without_nanoseconds", true,
     R"({"activation": {"mode": "activate_scheduled_absolute", "requested_time": "1:"}})", false},
    {"activation_time_number", false, R"({"activation": {"mode": "activate_immediate", "requested_time": 5}})", false},
    {"activation_without_mode", true, R"({"activation": {"requested_time": null}})", false},
    {"activation_with_activation_time", false, R"({"activation": {"mode": null, "activation_time": null}})", false},
    {"activation_unknown_mode", true, R"({"activation": {"mode": "activate_later"}})", false},
    {"activation_mode_number", false, R"({"activation": {"mode": 1}})", false},
    {"activation_null", true, R"({"activation": null})", false},
    // Legs, both kinds.
    {"legs_empty", true, R"({"transport_params": []})", true},
    {"legs_object", false, R"({"transport_params": {}})", false},
    {"leg_not_an_object", true, R"({"transport_params": [5]})", false},
    {"leg_empty", false, R"({"transport_params": [{}, {}]})", true},
    {"port", true, leg(R"("destination_port": 5004)"), true},
    {"port_auto", false, leg(R"("destination_port": "auto")"), true},
    {"port_zero", true, leg(R"("destination_port": 0)"), false},
    {"port_highest", false, leg(R"("destination_port": 65535)"), true},
    {"port_too_high", true, leg(R"("destination_port": 65536)"), false},
    {"port_digits_text", false, leg(R"("destination_port": "5004")"), false},
    {"port_auto_upper_case", true, leg(R"("destination_port": "AUTO")"), false},
    {"port_fraction", false, leg(R"("destination_port": 5004.5)"), false},
    {"port_exponent", true, leg(R"("destination_port": 1e2)"), false},
    {"source_port_zero", true, leg(R"("source_port": 0)"), true},
    {"source_port_negative", true, leg(R"("source_port": -1)"), false},
    {"rtp_enabled_text", false, leg(R"("rtp_enabled": "true")"), false},
    {"privacy_member", true, leg(R"("ext_privacy_protocol": "RTP", "rtp_enabled": true)"), true},
    // Addresses.
    {"ipv4", true, leg(R"("destination_ip": "239.1.1.1")"), true},
    {"ipv4_ends", false, leg(R"("multicast_ip": "255.255.255.255", "interface_ip": "0.0.0.0")"), true},
    {"ipv4_with_ttl", false, leg(R"("multicast_ip": "239.1.1.1/32")"), false},
    {"ipv4_octet_too_big", true, leg(R"("destination_ip": "256.1.1.1")"), false},
    {"ipv4_leading_zero", false, leg(R"("source_ip": "10.0.0.01")"), false},
    {"ipv4_three_octets", true, leg(R"("source_ip": "10.0.1")"), false},
    {"ipv4_empty", false, leg(R"("interface_ip": "")"), false},
    {"ipv6_loopback", true, leg(R"("destination_ip": "::1")"), true},
    {"ipv6_unspecified", false, leg(R"("source_ip": "::")"), true},
    {"ipv6_multicast", true, leg(R"("destination_ip": "ff02::1:3")"), true},
    {"ipv6_full", false, leg(R"("multicast_ip": "2001:0db8:0000:0000:0000:ff00:0042:8329")"), true},
    {"ipv6_ipv4_tail", true, leg(R"("source_ip": "::ffff:192.0.2.1")"), true},
    {"ipv6_seven_groups_and_gap", false, leg(R"("source_ip": "1:2:3:4:5:6:7::")"), true},
    {"ipv6_nine_groups", true, leg(R"("destination_ip": "1:2:3:4:5:6:7:8:9")"), false},
    {"ipv6_two_gaps", false, leg(R"("multicast_ip": "1::2::3")"), false},
    {"ipv6_zone", true, leg(R"("source_ip": "fe80::1%eth0")"), false},
    {"ipv6_group_too_long", false, leg(R"("source_ip": "12345::1")"), false},
    {"ipv6_ipv4_tail_too_long", true, leg(R"("source_ip": "1:2:3:4:5:6:7:1.2.3.4")"), false},
    {"sender_address_auto", true,
     leg(R"("source_ip": "auto", "destination_ip": "auto", "rtcp_destination_ip": "auto")"), true},
    {"sender_address_null", true, leg(R"("destination_ip": null)"), false},
    {"receiver_multicast_null", false, leg(R"("multicast_ip": null, "source_ip": null)"), true},
    {"receiver_multicast_auto", false, leg(R"("multicast_ip": "auto")"), false},
    {"receiver_source_auto", false, leg(R"("source_ip": "auto")"), false},
    {"receiver_interface_auto", false, leg(R"("interface_ip": "auto")"), true},
    {"receiver_interface_null", false, leg(R"("interface_ip": null)"), false},
    // Members a leg of that kind does not have; "ext_" parameters of scalar values.
    {"sender_leg_with_multicast_ip", true, leg(R"("multicast_ip": "239.1.1.1")"), false, "v1.0"},
    {"receiver_leg_with_destination_ip", false, leg(R"("destination_ip": "239.1.1.1")"), false, "v1.0"},
    {"unknown_leg_member", false, leg(R"("x_1": true)"), false, "v1.0"},
    {"leg_member_in_other_letter_case", true, leg(R"("Destination_port": 5004)"), false, "v1.0"},
    {"ext_members", false, leg(R"("ext_a": "x", "ext_b_2": 1.5, "ext_c": true, "ext_d": null)"), true},
    {"ext_member_beside_known_ones", true, leg(R"("destination_port": 5004, "ext_x": 1, "rtp_enabled": true)"), true},
    {"ext_object", true, leg(R"("ext_a": {})"), false, "v1.0"},
    {"ext_array", false, leg(R"("ext_a": [1])"), false, "v1.0"},
    {"ext_without_a_name", true, leg(R"("ext_": "x")"), false, "v1.0"},
    {"ext_name_with_a_dash", false, leg(R"("ext_a-b": "x")"), false, "v1.0"},
    // RTCP and FEC.
    {"rtcp", true, leg(R"("rtcp_enabled": true, "rtcp_destination_port": "auto", "rtcp_source_port": 0)"), true},
    {"rtcp_port_zero", false, leg(R"("rtcp_destination_port": 0)"), false},
    {"fec_sender", true,
     leg(R"("fec_enabled": true, "fec_type": "XOR", "fec_mode": "2D", "fec_block_width": 4, "fec_block_height": 200,
            "fec1D_destination_port": "auto", "fec2D_source_port": 0, "fec_destination_ip": "auto")"),
     true},
    {"fec_type_lower_case", true, leg(R"("fec_type": "xor")"), false},
    {"fec_block_too_small", true, leg(R"("fec_block_width": 3)"), false},
    {"fec_block_too_big", true, leg(R"("fec_block_height": 201)"), false},
    {"fec_receiver_mode_auto", false, leg(R"("fec_mode": "auto", "fec2D_destination_port": 5010)"), true},
    {"fec_sender_mode_auto", true, leg(R"("fec_mode": "auto")"), false},
    // Transport files.
    {"transport_file", false, R"({"transport_file": {"data": "v=0\r\n", "type": "application/sdp"}})", true},
    {"transport_file_nulls", false, R"({"transport_file": {"data": null, "type": null}})", true},
    {"transport_file_empty", false, R"({"transport_file": {}})", true, "v1.1"},
    {"transport_file_data_number", false, R"({"transport_file": {"data": 5}})", false},
    {"transport_file_extra_member", false, R"({"transport_file": {"data": null, "encoding": "utf-8"}})", false},
    {"transport_file_null", false, R"({"transport_file": null})", false},
};

// The validator is called directly on text, so no endpoint or host is needed and the plain
// parameterised fixture is enough.
class StageSchemas : public ::testing::TestWithParam<Document> {};

TEST_P(StageSchemas, OursAgreeWithTheOfficialSchema) {
    // Stands first in the tests that call schemaErrors, which works on the official schema files.
    VANTREL_REQUIRE_SCHEMAS();
    const Document& d = GetParam();
    // The node's own schema and the official v1.0 one have the same file name, so this name is
    // used for both. The official v1.1 file is named without the version prefix.
    const char* const file = d.sender ? "v1.0-sender-stage-schema.json" : "v1.0-receiver-stage-schema.json";
    const std::string ours = vantrel_test::readFile(std::string(vantrel_test::kConfigDir) + "schemas/" + file);
    // An unreadable or empty file ends the test here. Going on would compare answers that say
    // nothing about the schema.
    ASSERT_FALSE(ours.empty()) << file;
    // Takes the error log until the end of the test, since many of the rows are meant to be
    // refused. Its text is examined once, after the validation.
    vantrel_test::LogCapture quiet(vantrel::logger::error);  // refusals are logged
    // Only a result of 1 counts as accepted, so any other value is a refusal, whatever the reason.
    EXPECT_EQ(d.valid, vantrel::nmos::vtl_json_validate(d.json.c_str(), ours.c_str()) == 1) << "ours: " << d.json;
    // A schema that failed to load would also end in a refusal, and the rows with valid false
    // would then pass for the wrong reason. This line tells the two apart.
    EXPECT_FALSE(quiet.contains("Error loading file")) << quiet.text();
    // Returns the complaints of the independent validator as text. An empty text means that it
    // accepted the document.
    const std::string v10 = vantrel_test::schemaErrors(d.json, std::string("is-05/v1.0/") + file);
    // The != turns the expected answer round when this version is the one named in otherAnswer.
    // For "ext_object", valid is false and otherAnswer is "v1.0": false != true gives true, so the
    // official v1.0 schema must accept it. With an empty otherAnswer the comparison on the right
    // is false and the result is simply valid. The std::string makes it a comparison of contents
    // instead of pointers.
    EXPECT_EQ(d.valid != (std::string(d.otherAnswer) == "v1.0"), v10.empty()) << "official v1.0: " << d.json << "\n"
                                                                              << v10;
    const std::string v11 = vantrel_test::schemaErrors(
        d.json, std::string("is-05/v1.1/") + (d.sender ? "sender-stage-schema.json" : "receiver-stage-schema.json"));
    // The same rule for v1.1. "transport_file_empty" has valid true and otherAnswer "v1.1", so
    // true != true gives false and the official schema must report an error, while v1.0 must still
    // accept the document.
    EXPECT_EQ(d.valid != (std::string(d.otherAnswer) == "v1.1"), v11.empty()) << "official v1.1: " << d.json << "\n"
                                                                              << v11;
}

// The lambda turns the row's name into the test's name, so a single document can be run with a
// filter. GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, StageSchemas, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
