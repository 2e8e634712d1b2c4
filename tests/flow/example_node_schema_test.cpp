// The reference host's example node: every registration document it builds
// must be accepted by a registry, i.e. validate against the official IS-04
// v1.2 and v1.3 schemas, both as the resource itself and as the body of a
// registration request; and its senders' and receivers' staged and active
// documents must be what the IS-05 v1.0 and v1.1 Connection APIs may serve,
// before and after an activation.
#include <gtest/gtest.h>

#include <map>

#include <event2/event.h>

#include "device/device.h"
#include "flow/flow.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "support/json_text.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::schemaErrors;
using vantrel_test::TestApplication;

namespace {

const char* schemaName(Resource::Type type) {
    switch (type) {
        case Resource::Type::Node:
            return "node";
        case Resource::Type::Device:
            return "device";
        case Resource::Type::Sender:
            return "sender";
        case Resource::Type::Receiver:
            return "receiver";
        case Resource::Type::Flow:
            return "flow";
        case Resource::Type::Source:
            return "source";
    }
    return "unknown";
}

void collect(Resource* resource, std::vector<Resource*>& all) {
    all.push_back(resource);
    for (Resource* child : resource->children) collect(child, all);
}

// The example node with its configuration finished, on one control
// interface, "lo"; no warning on the way.
Node* finishedExampleNode(TestApplication& application) {
    const std::string config = vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json");
    Node* node = vantrel_test::createNode(application, {config});
    vantrel_test::LogCapture log(vantrel::logger::warning);
    EXPECT_TRUE(nmos_node_finish_config(node)) << log.text();
    EXPECT_EQ("", log.text());
    return node;
}

TEST(ExampleNode, EveryRegistrationDocumentValidates) {
    VANTREL_REQUIRE_SCHEMAS();
    TestApplication application;
    Node* node = finishedExampleNode(application);

    // What the example has to show: a device with IS-05 controls, a video, an
    // audio and an ancillary-data flow, each from a source of its format.
    ASSERT_EQ(1u, node->devices().size());
    const cJSON* controls = cJSON_GetObjectItemCaseSensitive(node->devices()[0]->data(), "controls");
    EXPECT_EQ(2, cJSON_GetArraySize(controls)) << vantrel_test::compact(controls);
    std::map<std::string, std::string> flowMediaTypes;
    for (Flow* flow : node->flows()) {
        const char* format = Resource::formatForMediaType(flow->mediaType);
        flowMediaTypes[format] = vtl_json_get_str(flow->data(), "media_type", "");
        EXPECT_STREQ(format, vtl_json_get_str(flow->parent->data(), "format", "")) << flow->name;
        if (flow->mediaType == Resource::MediaType::Data)
            flow->updateAncDidSdi(
                R"({"DID_SDID": [{"DID": "0x61", "SDID": "0x01"}, {"DID": "0x61", "SDID": "0x02"}]})");
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"urn:x-nmos:format:audio", "audio/L24"},
                                                  {"urn:x-nmos:format:data", "video/smpte291"},
                                                  {"urn:x-nmos:format:video", "video/raw"}}),
              flowMediaTypes);

    // A video, an audio and an ancillary-data sender, one on each flow; a JPEG
    // XS video receiver and an audio receiver.
    std::map<std::string, std::string> senderFlows;
    for (Sender* sender : node->senders())
        senderFlows[Resource::formatForMediaType(sender->mediaType)] = sender->flow()->name;
    EXPECT_EQ((std::map<std::string, std::string>{{"urn:x-nmos:format:audio", "audio_flow0"},
                                                  {"urn:x-nmos:format:data", "anc_flow0"},
                                                  {"urn:x-nmos:format:video", "video_flow0"}}),
              senderFlows);
    std::map<std::string, std::string> receiverMediaTypes;
    for (Receiver* receiver : node->receivers())
        receiverMediaTypes[vtl_json_get_str(receiver->data(), "format", "")] =
            vantrel_test::compact(vtl_json_get(receiver->data(), {"caps", "media_types"}));
    EXPECT_EQ((std::map<std::string, std::string>{{"urn:x-nmos:format:audio", R"(["audio/L16","audio/L24"])"},
                                                  {"urn:x-nmos:format:video", R"(["video/jxsv"])"}}),
              receiverMediaTypes);

    std::vector<Resource*> all;
    collect(node, all);
    EXPECT_EQ(1 + node->devices().size() + node->sources().size() + node->flows().size() + node->senders().size() +
                  node->receivers().size(),
              all.size())
        << "every listed resource hangs in the tree";
    for (Resource* resource : all) {
        std::lock_guard<std::mutex> lock(resource->registrationMutex);
        const std::string kind = schemaName(resource->type());
        const std::string data = vantrel_test::compact(resource->data());
        const std::string document = vantrel_test::compact(resource->registration);
        EXPECT_STREQ(kind.c_str(), vtl_json_get_str(resource->registration, "type", "")) << resource->name;
        for (const char* version : {"v1.2", "v1.3"}) {
            const std::string dir = std::string("is-04/") + version + "/";
            EXPECT_EQ("", schemaErrors(data, dir + kind + ".json"))
                << resource->name << " (" << kind << ", " << version << "): " << data;
            EXPECT_EQ("", schemaErrors(document, dir + "registrationapi-resource-post-request.json"))
                << resource->name << " (" << kind << ", " << version << ")";
        }
    }
    nmos_node_destroy(node);
}

// "" when the staged and active documents of `endpoint` validate as IS-05
// v1.0 and v1.1 responses; else what failed.
std::string is05Errors(SenderReceiverBase* endpoint) {
    const bool sender = endpoint->type() == Resource::Type::Sender;
    const std::string v10 =
        sender ? "is-05/v1.0/v1.0-sender-response-schema.json" : "is-05/v1.0/v1.0-receiver-response-schema.json";
    const std::string v11 =
        sender ? "is-05/v1.1/sender-response-schema.json" : "is-05/v1.1/receiver-response-schema.json";
    std::string errors;
    std::string staged, active;
    {
        std::lock_guard<std::mutex> activeLock(endpoint->activeMutex);
        std::lock_guard<std::mutex> stagedLock(endpoint->stagedMutex);
        staged = vantrel_test::compact(endpoint->staged);
        active = vantrel_test::compact(endpoint->active);
    }
    for (const auto& [which, document] : {std::pair<const char*, std::string>{"staged", staged}, {"active", active}}) {
        for (const std::string& schema : {v10, v11}) {
            const std::string found = schemaErrors(document, schema);
            if (!found.empty()) errors += std::string(which) + " (" + schema + "): " + found + document + "\n";
        }
    }
    return errors;
}

const char kAudioSdp[] =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=audio\r\nt=0 0\r\nm=audio 5006 RTP/AVP 97\r\n"
    "c=IN IP4 239.20.0.2/64\r\na=source-filter: incl IN IP4 239.20.0.2 192.0.2.10\r\na=rtpmap:97 L24/48000/2\r\n";

TEST(ExampleNode, StagedAndActiveDocumentsValidateBeforeAndAfterAnActivation) {
    VANTREL_REQUIRE_SCHEMAS();
    TestApplication application;
    Node* node = finishedExampleNode(application);
    std::vector<SenderReceiverBase*> endpoints(node->senders().begin(), node->senders().end());
    endpoints.insert(endpoints.end(), node->receivers().begin(), node->receivers().end());
    ASSERT_EQ(5u, endpoints.size());
    for (SenderReceiverBase* endpoint : endpoints) EXPECT_EQ("", is05Errors(endpoint)) << endpoint->name;

    // Enabled and connected to a peer (the audio receiver through a transport
    // file), activated at once on the node's loop.
    const std::string peer = "1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10";
    for (SenderReceiverBase* endpoint : endpoints) {
        std::string patch = std::string(R"({"master_enable": true, ")") + endpoint->peerKey() + R"(": ")" + peer +
                            R"(", "activation": {"mode": "activate_immediate"})";
        if (endpoint->name == "audio_receiver0")
            patch += std::string(R"(, "transport_file": {"type": "application/sdp", "data": )") +
                     vantrel_test::quoted(kAudioSdp) + "}";
        vantrel_test::Json body = vantrel_test::parse((patch + "}").c_str());
        ASSERT_NE(nullptr, endpoint->patchStaged(body.get(), true).text) << endpoint->name;
    }
    event_base_loop(node->eventBase, EVLOOP_NONBLOCK);
    EXPECT_EQ(5, application.system->callCount("activateResource"));
    for (SenderReceiverBase* endpoint : endpoints) {
        EXPECT_EQ("", is05Errors(endpoint)) << endpoint->name;
        std::lock_guard<std::mutex> lock(endpoint->registrationMutex);
        const std::string data = vantrel_test::compact(endpoint->data());
        const std::string kind = endpoint->type() == Resource::Type::Sender ? "sender" : "receiver";
        for (const char* version : {"v1.2", "v1.3"})
            EXPECT_EQ("", schemaErrors(data, std::string("is-04/") + version + "/" + kind + ".json"))
                << endpoint->name << " " << version << ": " << data;
    }
    nmos_node_destroy(node);
}

}  // namespace
