// The reference host's example node: every registration document it builds
// must be accepted by a registry, i.e. validate against the official IS-04
// v1.2 and v1.3 schemas, both as the resource itself and as the body of a
// registration request.
#include <gtest/gtest.h>

#include <map>

#include "device/device.h"
#include "flow/flow.h"
#include "node/node.h"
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

TEST(ExampleNode, EveryRegistrationDocumentValidates) {
    const std::string config = vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json");
    TestApplication application;  // one control interface, "lo"
    Node* node = vantrel_test::createNode(application, {config});
    {
        vantrel_test::LogCapture log(vantrel::logger::warning);
        ASSERT_TRUE(nmos_node_finish_config(node)) << log.text();
        EXPECT_EQ("", log.text());
    }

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

}  // namespace
