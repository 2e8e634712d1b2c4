// The IS-04 Node API of a running node, byte for byte as curl receives it: the
// listing pages, the version trees, the collections, single resources, the
// 404s and a receiver's "target".
#include <cctype>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "device/device.h"
#include "example_node.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::Json;

namespace is04_test {
namespace {

// Test fixture: a receiver filed in the node under a name of its own, whose
// registration is then replaced by a two-member document, so that its
// answers can be written out here byte for byte.
class FixtureReceiver : public Receiver {
public:
    FixtureReceiver(Device* device, const char* name, const cJSON* settings) : Receiver(device, name, settings) {}
    // The tests only read the receiver's document, so both overrides do nothing and return false.
    bool activate() override { return false; }
    bool setTransport() override { return false; }
};

const char kFixtureTemplate[] = "test-fixture-receiver.json";
const char kReceiverA[] = "00000000-0000-4000-8000-00000000000a";
const char kReceiverB[] = "00000000-0000-4000-8000-00000000000b";
// Belongs to neither fixture receiver, so looking it up must fail in every collection.
const char kUnknownId[] = "00000000-0000-4000-8000-0000000000ff";

// Header lines shared by the answers below. It stands before them because constants of one file
// are initialised in the order of their definition, and k200 and the others are built from it at
// start-up.
const std::string kCorsAndMore =
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n"
    "Strict-Transport-Security: max-age=31536000\r\n";
// Ends with the empty line that closes the head, so an expected body can be appended directly to
// any constant that ends with this one.
const std::string kAllMethods = "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n\r\n";
const std::string k200 =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" + kCorsAndMore + kAllMethods;
const std::string k404 =
    "HTTP/1.1 404 NOT FOUND\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n" + kCorsAndMore +
    kAllMethods;
// Used without a body: the answer to a PUT on a known receiver's target must end with its head.
const std::string k501 =
    "HTTP/1.1 501 NOT IMPLEMENTED\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n" +
    kCorsAndMore + kAllMethods;
// Built separately from k200 because its last header line names just PUT and OPTIONS, where the
// other answers list seven methods.
const std::string kTargetOptions = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                                   kCorsAndMore + "Access-Control-Allow-Methods: PUT, OPTIONS\r\n\r\n";
// For a resource that is not found in a known collection. Its body is one line of text, where
// noChild gives an object that names the path element.
const std::string kNotFound = k404 + "Error: 404 requested resource does not exist";
// The router's own 404: no Strict-Transport-Security line, a body of its own.
const std::string kNoRoute =
    "HTTP/1.1 404 NOT FOUND\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n"
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n" +
    kAllMethods + "{\"code\": 404,\r\n\"error\":\"resource does not exist\",\r\n\"debug\":null}";

// The 404 of a tree level that has no child `name`.
std::string noChild(const std::string& name) {
    return k404 + "{\"code\": 404,\r\n\"error\": \"Resource " + name + " does not exist\",\r\n\"debug\": null}";
}

// A fixture receiver's document as the formatted print gives it.
std::string receiverDocument(const std::string& id) {
    // The layout is part of the expectation: a tab before each key and another after its colon,
    // with id ahead of label as in the template file.
    return "{\n\t\"id\":\t\"" + id + "\",\n\t\"label\":\t\"test fixture receiver\"\n}";
}

std::string path(const std::string& tail) { return "/x-nmos/node/" + tail; }

// One request and the complete answer expected for it. The name also becomes the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct ExactCase {
    const char* name;
    std::string method;
    std::string target;
    std::string response;  // whole, head and body
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
// whole struct.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// Copies as std::string, so that the table can join them to string literals with +, which two
// character arrays do not allow.
const std::string kA = kReceiverA;
const std::string kB = kReceiverB;
const std::string kVersionListing = "[\"devices/\", \"flows/\", \"receivers/\", \"self/\", \"senders/\", \"sources/\"]";
const std::string kXnmos = "[\n\"node/\",\n\"connection/\",\"channelmapping/\"\n]";

// The method decides as much as the path. For receivers/ + kA + /target under v1.3, GET gives
// kNotFound and OPTIONS gives kTargetOptions, while the same OPTIONS under v1.2 gives
// noChild("v1.2"). In a collection each document follows a line break and a tab, and an empty one
// keeps that break and tab before its closing bracket.
const ExactCase kExact[] = {
    {"slash", "GET", "/", k200 + "[\n\"x-nmos/\"\n]"},
    {"x_nmos", "GET", "/x-nmos", k200 + kXnmos},
    // The router ignores one final "/", so the exact route answers this too.
    {"x_nmos_final_slash", "GET", "/x-nmos/", k200 + kXnmos},
    {"x_nmos_longer", "GET", "/x-nmos/channelmapping", kNoRoute},
    {"versions", "GET", "/x-nmos/node/", k200 + "[\"v1.2/\", \"v1.3/\"]"},
    {"v1_3_listing", "GET", path("v1.3/"), k200 + kVersionListing},
    {"v1_2_listing", "GET", path("v1.2"), k200 + kVersionListing},
    {"unknown_version", "GET", path("v1.1/self"), noChild("v1.1")},
    {"unknown_kind", "GET", path("v1.3/clocks"), noChild("clocks")},
    {"empty_collection_v1_3", "GET", path("v1.3/senders"), k200 + "[\n\t]"},
    {"empty_collection_v1_2", "GET", path("v1.2/senders/"), k200 + "[\n\t]"},
    {"collection_v1_3", "GET", path("v1.3/receivers"),
     k200 + "[\n\t" + receiverDocument(kA) + ",\n\t" + receiverDocument(kB) + "\n]"},
    {"collection_v1_2", "GET", path("v1.2/receivers"),
     k200 + "[\n\t" + receiverDocument(kA) + ",\n\t" + receiverDocument(kB) + "\n]"},
    {"single_v1_3", "GET", path("v1.3/receivers/" + kB), k200 + receiverDocument(kB)},
    {"single_v1_2", "GET", path("v1.2/receivers/" + kA), k200 + receiverDocument(kA)},
    {"unknown_id_v1_2", "GET", path("v1.2/senders/" + kA), kNotFound},
    {"unknown_id_v1_3", "GET", path("v1.3/devices/") + kUnknownId, kNotFound},
    {"more_after_id", "GET", path("v1.3/receivers/" + kA + "/target"), kNotFound},
    {"options_target", "OPTIONS", path("v1.3/receivers/" + kA + "/target"), kTargetOptions},
    {"options_target_v1_2", "OPTIONS", path("v1.2/receivers/" + kA + "/target"), noChild("v1.2")},
    {"options_target_unknown_id", "OPTIONS", path("v1.3/receivers/") + kUnknownId + "/target", noChild(kUnknownId)},
    {"options_receiver", "OPTIONS", path("v1.3/receivers/" + kB), k200 + "[\"target/\"]"},
    {"options_receivers", "OPTIONS", path("v1.3/receivers"), k200 + "[\"" + kA + "/\", \"" + kB + "/\"]"},
    {"put_target", "PUT", path("v1.3/receivers/" + kB + "/target"), k501},
    {"put_target_v1_2", "PUT", path("v1.2/receivers/" + kB + "/target"), noChild("v1.2")},
    {"put_target_unknown_id", "PUT", path("v1.3/receivers/") + kUnknownId + "/target", noChild(kUnknownId)},
    {"post_self", "POST", path("v1.3/self"), kNoRoute},
};

class NodeApiExact : public ExampleNodeTest, public ::testing::WithParamInterface<ExactCase> {
protected:
    // Leaves the node with two receivers of known content and no senders in its lists, which is
    // what the collection cases in kExact expect. Both files are written before startNode, and the
    // lists are changed in its callback, before the node runs.
    void SetUp() override {
        // Gives each receiver name its fixed id. The keys must match the names passed to
        // FixtureReceiver below, or the ids in the answers differ from those in kExact.
        vantrel_test::writeFile("/tmp/uuid_table.json", std::string("{\"fixture_receiver_a\": \"") + kReceiverA +
                                                            "\", \"fixture_receiver_b\": \"" + kReceiverB + "\"}");
        vantrel_test::writeFile(
            std::string(vantrel_test::kConfigDir) + kFixtureTemplate,
            "{\"type\": \"receiver\", \"data\": {\"id\": \"\", \"label\": \"test fixture receiver\"}}");
        startNode([](Node* node) {
            ASSERT_EQ(1u, node->devices().size());
            // The example's own senders and receivers stay in the tree but
            // leave the lists the Node API serves.
            const std::vector<Sender*> senders = node->senders();
            // Copies of the lists, as removeResource changes the node's own lists while the loops
            // run.
            const std::vector<Receiver*> receivers = node->receivers();
            for (Sender* sender : senders) node->removeResource(sender);
            for (Receiver* receiver : receivers) node->removeResource(receiver);
            const std::string file = std::string(vantrel_test::kConfigDir) + kFixtureTemplate;
            // The order matters: the collection cases expect the document of a before that of b.
            for (const char* name : {"fixture_receiver_a", "fixture_receiver_b"}) {
                Json settings(cJSON_CreateObject());
                auto* receiver = new FixtureReceiver(node->devices()[0], name, settings.get());
                ASSERT_NE(nullptr, receiver->registration) << name;  // owned by the device from here on
                cJSON* fixture = vtl_json_create_from_file(file.c_str());
                ASSERT_NE(nullptr, fixture);
                // The template's id is filled in per receiver, so one file serves both and each
                // document carries the id under which its receiver is requested.
                vtl_json_add_or_replace(cJSON_GetObjectItemCaseSensitive(fixture, "data"), "id",
                                        cJSON_CreateString(receiver->id.c_str()));
                // The mutex guards registration while the old document is deleted and the pointer
                // replaced, so no reader that takes it can see the freed one. The lock ends with
                // each turn of the loop.
                std::lock_guard<std::mutex> lock(receiver->registrationMutex);
                vtl_json_delete(receiver->registration);
                receiver->registration = fixture;
            }
        });
    }
};

TEST_P(NodeApiExact, AnswersByteForByte) {
    const ExactCase& c = GetParam();
    // A body that a PUT must leave unread.
    const std::string body = c.method == "PUT" ? " --data-binary '{\"sender_id\": null}'" : "";
    // The whole answer is compared, so a changed header, header order or line break fails as well
    // as a changed body.
    EXPECT_EQ(c.response, curl("-X " + c.method + body + " '" + kNodeUrl + c.target + "'"));
}

INSTANTIATE_TEST_SUITE_P(IS04, NodeApiExact, ::testing::ValuesIn(kExact),
                         [](const auto& info) { return std::string(info.param.name); });

// Self with whatever follows it, under both versions: the node's own document.
class NodeApiSelf : public ExampleNodeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NodeApiSelf, ServesTheNodesDocument) {
    startNode();
    std::string expected = k200;
    {
        // Held just while the document is printed. The block ends before the GET, so a server
        // thread that needs the same mutex does not have to wait for this test.
        std::lock_guard<std::mutex> lock(node->registrationMutex);
        JsonText printed = vtl_json_to_str(node->data());
        ASSERT_TRUE(printed);
        expected += printed.get();
    }
    // Shows that the printed document is really this node's, since the comparison below would also
    // hold if both sides were equally wrong.
    EXPECT_NE(std::string::npos, expected.find(node->id));
    EXPECT_EQ(expected, get(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(IS04, NodeApiSelf,
                         ::testing::Values("/x-nmos/node/v1.3/self", "/x-nmos/node/v1.3/self/",
                                           "/x-nmos/node/v1.3/self/extra", "/x-nmos/node/v1.3/self/extra/more?x=1",
                                           "/x-nmos/node/v1.2/self", "/x-nmos/node/v1.2/self/devices"),
                         [](const auto& info) {
                             // Builds the test name from what follows the common prefix, with an
                             // underscore for every character that is not a letter or digit:
                             // v1.3/self/extra/more?x=1 becomes v1_3_self_extra_more_x_1. The
                             // final slash stays visible as v1_3_self_, which keeps that case
                             // apart from v1_3_self.
                             std::string name;
                             for (const char* at = info.param + std::strlen("/x-nmos/node/"); *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

}  // namespace
}  // namespace is04_test
