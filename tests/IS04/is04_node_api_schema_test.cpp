// Every document the Node API serves for the example node validates against
// the official IS-04 schemas of the version it is served under, and both
// versions serve the same bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example_node.h"
#include "node/node.h"
#include "support/json_text.h"
#include "support/schema_check.h"
#include "vtl_json/vtl_json.h"

namespace is04_test {
namespace {

// One request and the schema for its answer; the version is left out of both, so one entry serves
// v1.2 and v1.3.
struct Served {
    std::string path;    // below /x-nmos/node/<version>/
    std::string schema;  // file in is-04/<version>/
};

// The body of a 200 answer to a GET of /x-nmos/node/`version`/`path`.
std::string served(const std::string& version, const std::string& path) {
    const Response response = splitResponse(get("/x-nmos/node/" + version + "/" + path));
    // Searching backwards from position 0 can match only at the very start, so the status line
    // must come first. A mismatch is recorded and the body is still returned.
    EXPECT_EQ(0u, response.head.rfind("HTTP/1.1 200 OK\r\n", 0)) << version << "/" << path << "\n" << response.head;
    return response.body;
}

class NodeApiSchemas : public ExampleNodeTest {};

TEST_F(NodeApiSchemas, EveryServedDocumentValidatesUnderItsVersion) {
    VANTREL_REQUIRE_SCHEMAS();
    startNode();
    std::vector<Served> documents = {{"", "nodeapi-base.json"}, {"self", "node.json"}};
    size_t singles = 0;
    // Each collection is fetched here under v1.3 to learn the ids, and every listed item must
    // print the same as the document served for it alone.
    for (const std::string kind : {"devices", "sources", "flows", "senders", "receivers"}) {
        documents.push_back({kind, kind + ".json"});
        vantrel_test::Json list = vantrel_test::parse(served("v1.3", kind).c_str());
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list.get()) {
            const char* id = vantrel::nmos::vtl_json_get_str(item, "id", "");
            // Dropping the last letter gives the schema of a single resource: devices is checked
            // against devices.json, devices/ plus an id against device.json.
            documents.push_back({kind + "/" + id, kind.substr(0, kind.size() - 1) + ".json"});
            vantrel_test::Json single = vantrel_test::parse(served("v1.3", kind + "/" + id).c_str());
            EXPECT_EQ(vantrel_test::compact(item), vantrel_test::compact(single.get())) << kind << "/" << id;
            ++singles;
        }
    }
    // Ties what is served to the node's own lists, so a resource left out of a collection fails.
    // The fixed count below, 1 + 3 + 3 + 3 + 2, keeps this from passing when both sides are short.
    EXPECT_EQ(node->devices().size() + node->sources().size() + node->flows().size() + node->senders().size() +
                  node->receivers().size(),
              singles);
    EXPECT_EQ(12u, singles) << "the example's device, three sources, flows and senders, two receivers";

    for (const Served& document : documents) {
        const std::string v12 = served("v1.2", document.path);
        const std::string v13 = served("v1.3", document.path);
        EXPECT_EQ(v12, v13) << document.path;
        EXPECT_EQ("", vantrel_test::schemaErrors(v12, "is-04/v1.2/" + document.schema))
            << "v1.2/" << document.path << ":\n"
            << v12;
        EXPECT_EQ("", vantrel_test::schemaErrors(v13, "is-04/v1.3/" + document.schema))
            << "v1.3/" << document.path << ":\n"
            << v13;
    }
}

}  // namespace
}  // namespace is04_test
