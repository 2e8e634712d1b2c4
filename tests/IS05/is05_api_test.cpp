// The Connection API's trees and read pages on the example node, over HTTP:
// listings, the transport type, bulk GET, pre-flight answers, staged and
// active documents and constraints, with the official IS-05 schemas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IS04/example_node.h"
#include "IS05/is05_pages.h"
#include "http_server/http_server.h"
#include "is05_client.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"

namespace {

using is04_test::kNodeUrl;
using is05_test::cannedHead;
using is05_test::endpointNotFound;
using is05_test::formatted;
using is05_test::kOkHead;
using is05_test::methodsHead;
using is05_test::request;

// No trailing slash: the tests append paths such as "/v1.0/", and the empty path in the first test
// asks for exactly this address.
const std::string kApi = std::string(kNodeUrl) + "/x-nmos/connection";
// A bare sentence, unlike the JSON object of endpointNotFound. A leaf that finds no resource for
// its id answers with this one; a tree level without the named child answers with the other.
const std::string kNotFoundBody = "Error: 404 requested resource does not exist";

// Starting the node is left to each test instead of SetUp, because some must first change what it
// starts from: extra configuration, removed template files or added routes. The ids are empty
// until start has run.
class Is05Api : public is04_test::ExampleNodeTest {
protected:
    void start(const is04_test::ExampleNodeSetup& setup = {}) {
        // The ids are looked up in the node's own lists, so this comes first. A name the
        // configuration lacks gives "", and the addresses built from it then have an empty piece
        // where the id belongs.
        startNode({}, setup);
        video = is05_test::senderId(node, "video_sender0");
        audio = is05_test::senderId(node, "audio_sender0");
        anc = is05_test::senderId(node, "anc_sender0");
        jxsReceiver = is05_test::receiverId(node, "video_receiver0");
        audioReceiver = is05_test::receiverId(node, "audio_receiver0");
    }
    // Nothing is added after the page, so callers can pass "staged/" to try a trailing slash, or a
    // longer tail to try how a leaf finds its id.
    std::string single(const std::string& version, const std::string& kind, const std::string& id,
                       const std::string& page) {
        return kApi + "/" + version + "/single/" + kind + "/" + id + "/" + page;
    }

    std::string video, audio, anc, jxsReceiver, audioReceiver;
};

// The whole 200 answer expected for a tree level, so a comparison covers the status line and
// headers as well as the names. The names go in unescaped and must hold no quotes or backslashes.
std::string listing(const std::vector<std::string>& names) {
    std::string json = "[";
    // The opening bracket alone has size 1, so the first name gets no comma: "v1.0/" and "v1.1/"
    // become ["v1.0/","v1.1/"] before formatting.
    for (const std::string& name : names) json += (json.size() > 1 ? ",\"" : "\"") + name + "\"";
    return kOkHead + formatted(json + "]");
}

TEST_F(Is05Api, EveryLevelListsItsChildren) {
    start();
    // The node lists ids in sorted order and they are known only at run time, so the expected
    // names are sorted here. The other lists are already written in alphabetical order.
    std::vector<std::string> senders{video + "/", audio + "/", anc + "/"};
    std::sort(senders.begin(), senders.end());
    std::vector<std::string> receivers{jxsReceiver + "/", audioReceiver + "/"};
    std::sort(receivers.begin(), receivers.end());
    const std::vector<std::string> senderPages{"active/", "constraints/", "staged/", "transportfile/"};
    const std::vector<std::string> receiverPages{"active/", "constraints/", "staged/"};
    // Version v1.1 has one page more than v1.0. Its name sorts last, so appending it keeps the
    // list in order.
    std::vector<std::string> senderPagesV11 = senderPages;
    senderPagesV11.push_back("transporttype/");
    std::vector<std::string> receiverPagesV11 = receiverPages;
    receiverPagesV11.push_back("transporttype/");
    // Levels are asked for with and without the final slash, which must make no difference to the
    // answer.
    const struct {
        std::string path;
        std::vector<std::string> names;
    } cases[] = {
        {"/", {"v1.0/", "v1.1/"}},
        {"", {"v1.0/", "v1.1/"}},
        {"/v1.0/", {"bulk/", "single/"}},
        {"/v1.1", {"bulk/", "single/"}},
        {"/v1.0/single/", {"receivers/", "senders/"}},
        {"/v1.1/bulk/", {"receivers/", "senders/"}},
        {"/v1.0/single/senders/", senders},
        {"/v1.1/single/receivers", receivers},
        {"/v1.0/single/senders/" + video + "/", senderPages},
        {"/v1.1/single/senders/" + anc, senderPagesV11},
        {"/v1.0/single/receivers/" + jxsReceiver + "/", receiverPages},
        {"/v1.1/single/receivers/" + audioReceiver + "/", receiverPagesV11},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(listing(entry.names), request("GET", kApi + entry.path));
    }
    // Inner nodes list their children whatever the method.
    EXPECT_EQ(listing({"single/"}), request("PATCH", kApi + "/v1.0/", "{}"));
    // The method does narrow the list: GET on a version gives both children, but PATCH gives
    // single/ alone and POST gives bulk/ alone.
    EXPECT_EQ(listing({"bulk/"}), request("POST", kApi + "/v1.1", "[]"));
}

TEST_F(Is05Api, PiecesThatNameNothingGetTheEndpoints404) {
    start();
    // The piece reported is the first that matches no child, here "v1.2", even though known names
    // follow it.
    EXPECT_EQ(endpointNotFound("v1.2"), request("GET", kApi + "/v1.2/single/senders/"));
    // This page exists under v1.1 only; the sender's id itself is found, so the error names the
    // page.
    EXPECT_EQ(endpointNotFound("transporttype"), request("GET", single("v1.0", "senders", video, "transporttype")));
    EXPECT_EQ(endpointNotFound("transportfile"),
              request("GET", single("v1.1", "receivers", jxsReceiver, "transportfile")));
    // A receiver's id names no sender; the piece is escaped in the body.
    EXPECT_EQ(endpointNotFound(jxsReceiver), request("GET", single("v1.1", "senders", jxsReceiver, "staged")));
    // The expected literal stands for a\"b, the quote as JSON escapes it, while the address
    // carries the bare quote. That works because request() wraps the address in single quotes.
    EXPECT_EQ(endpointNotFound("a\\\"b"), request("GET", kApi + "/v1.1/single/senders/a\"b/staged"));
    // No OPTIONS under "v1.0".
    EXPECT_EQ(endpointNotFound("v1.0"), request("OPTIONS", single("v1.0", "senders", video, "staged")));
}

TEST_F(Is05Api, TransportTypeBulkGetAndPreflights) {
    start();
    // The body is a JSON string, so its quotes are part of the answer. The Allow-Methods line
    // lists GET alone, where kOkHead lists all of kAllMethods.
    const std::string rtp = methodsHead("HTTP/1.1 200 OK", "GET") + "\"urn:x-nmos:transport:rtp\"";
    EXPECT_EQ(rtp, request("GET", single("v1.1", "senders", video, "transporttype")));
    EXPECT_EQ(rtp, request("GET", single("v1.1", "receivers", audioReceiver, "transporttype")));
    // A target the prefix route takes without naming the API's version.
    EXPECT_EQ(
        methodsHead("HTTP/1.1 409 CONFLICT", "GET"),
        request("GET", std::string(kNodeUrl) + "/x-nmos/connectionX/v1.1/single/senders/" + video + "/transporttype"));

    // Written out as sent, with "None" as a string and no tabs. Passing it through formatted()
    // would change the layout and the comparison would fail.
    const std::string bulkGet = cannedHead("HTTP/1.1 405 METHOD NOT ALLOWED") +
                                "{\n\"code\": 405,\n\"error\": \"Cannot get this resource\",\n\"debug\": \"None\"\n}";
    // A further piece after the resource kind does not turn the 405 into a 404.
    for (const char* path : {"/v1.0/bulk/senders", "/v1.1/bulk/receivers", "/v1.1/bulk/senders/more"})
        EXPECT_EQ(bulkGet, request("GET", kApi + path)) << path;

    // The expected text is a head alone, so a pre-flight answer with a body would fail. Staged
    // pages offer PATCH and bulk offers POST, and each Allow-Methods line must say so.
    EXPECT_EQ(methodsHead("HTTP/1.1 200 OK", "GET, PATCH, OPTIONS"),
              request("OPTIONS", single("v1.1", "receivers", jxsReceiver, "staged")));
    EXPECT_EQ(methodsHead("HTTP/1.1 200 OK", "GET, PATCH, OPTIONS"),
              request("OPTIONS", single("v1.1", "senders", audio, "staged")));
    EXPECT_EQ(methodsHead("HTTP/1.1 200 OK", "GET, POST, OPTIONS"), request("OPTIONS", kApi + "/v1.1/bulk/senders"));
}

TEST_F(Is05Api, StagedAndActiveDocumentsAsStaged) {
    start();
    // Parsing and printing keep members in the order given, so the order here is part of the
    // check. No activation has happened yet, which is why one text serves for both staged and
    // active.
    const std::string videoStaged =
        R"({"receiver_id":null,"master_enable":false,"activation":{"mode":null,"requested_time":null,)"
        R"("activation_time":null},"transport_params":[{"destination_ip":"239.10.0.1","source_ip":"127.0.0.1",)"
        R"("destination_port":5004,"source_port":5004,"rtp_enabled":false}]})";
    // A receiver's unset source_ip is a null member, not a missing one, and so are both members of
    // its empty transport_file.
    const std::string receiverStaged =
        R"({"sender_id":null,"master_enable":false,"activation":{"mode":null,"requested_time":null,)"
        R"("activation_time":null},"transport_file":{"data":null,"type":null},"transport_params":[{)"
        R"("multicast_ip":"239.20.0.2","destination_port":5006,"interface_ip":"127.0.0.1","source_ip":null,)"
        R"("rtp_enabled":false}]})";
    for (const char* version : {"v1.0", "v1.1"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(kOkHead + formatted(videoStaged), request("GET", single(version, "senders", video, "staged")));
        EXPECT_EQ(kOkHead + formatted(videoStaged), request("GET", single(version, "senders", video, "active")));
        EXPECT_EQ(kOkHead + formatted(receiverStaged),
                  request("GET", single(version, "receivers", audioReceiver, "staged/")));
        EXPECT_EQ(kOkHead + formatted(receiverStaged),
                  request("GET", single(version, "receivers", audioReceiver, "active")));
    }
    // The leaf ignores what follows it; the id is the piece before the last
    // "/staged".
    vantrel_test::LogCapture log(vantrel::logger::error);
    // Two pieces here look like the leaf. The id is the one before the last of them, "nosuch",
    // although a sender's real id stands earlier in the path.
    EXPECT_EQ(cannedHead("HTTP/1.1 404 NOT FOUND") + kNotFoundBody,
              request("GET", single("v1.0", "senders", video, "staged/nosuch/staged")));
    // The id found is the video sender's, which names no receiver; the real receiver id earlier in
    // the path does not count.
    EXPECT_EQ(cannedHead("HTTP/1.1 404 NOT FOUND") + kNotFoundBody,
              request("GET", single("v1.1", "receivers", jxsReceiver, "constraints/" + video + "/constraints")));
    // The 404 body names no id, so only the log shows which piece was looked up.
    EXPECT_TRUE(log.contains("Resource with id nosuch not found\n")) << log.text();
    EXPECT_TRUE(log.contains("Resource with id " + video + " not found\n")) << log.text();
}

TEST_F(Is05Api, DocumentsMeetTheOfficialSchemas) {
    VANTREL_REQUIRE_SCHEMAS();
    start();
    // Both file names are kept because the v1.0 schemas carry the version in their names and the
    // v1.1 ones do not. A sender is checked against is-05/v1.0/v1.0-sender-response-schema.json
    // and is-05/v1.1/sender-response-schema.json.
    struct Page {
        std::string kind;
        std::string id;
        std::string schema10;
        std::string schema11;
    };
    const std::vector<Page> pages{
        {"senders", video, "v1.0-sender-response-schema.json", "sender-response-schema.json"},
        {"senders", audio, "v1.0-sender-response-schema.json", "sender-response-schema.json"},
        {"senders", anc, "v1.0-sender-response-schema.json", "sender-response-schema.json"},
        {"receivers", jxsReceiver, "v1.0-receiver-response-schema.json", "receiver-response-schema.json"},
        {"receivers", audioReceiver, "v1.0-receiver-response-schema.json", "receiver-response-schema.json"},
    };
    for (const Page& page : pages) {
        for (const char* version : {"v1.0", "v1.1"}) {
            SCOPED_TRACE(page.id + " " + version);
            const bool v10 = std::string(version) == "v1.0";
            const std::string dir = std::string("is-05/") + version + "/";
            for (const char* leaf : {"staged", "active"}) {
                const auto response =
                    is04_test::splitResponse(request("GET", single(version, page.kind, page.id, leaf)));
                EXPECT_EQ("", vantrel_test::schemaErrors(response.body, dir + (v10 ? page.schema10 : page.schema11)))
                    << leaf << ": " << response.body;
            }
            // Senders and receivers share one constraints schema per version, so Page needs no
            // field for it.
            const auto constraints =
                is04_test::splitResponse(request("GET", single(version, page.kind, page.id, "constraints")));
            EXPECT_EQ("", vantrel_test::schemaErrors(constraints.body, dir + (v10 ? "v1.0-constraints-schema.json"
                                                                                  : "constraints-schema.json")))
                << constraints.body;
        }
    }
}

TEST_F(Is05Api, ConstraintsFollowEachResourcesLegs) {
    // Two sender legs and three receiver legs are configured, but each resource checked here has
    // one staged leg, so only the first entry may show and the 6000 of the second must not.
    is04_test::ExampleNodeSetup setup;
    setup.extraConfigs.push_back(R"({"node": {
        "sender_constraints": [{"destination_port": {"minimum": 5000, "maximum": 5100},
                                "rtcp_enabled": {"enum": [false]}, "not_a_leg_member": {"enum": [1]}},
                               {"destination_port": {"enum": [6000]}}],
        "receiver_constraints": [{"interface_ip": {"enum": ["127.0.0.1"]}, "source_ip": "not an object"},
                                 {}, {}]}})");
    start(setup);
    // One entry per member of the staged leg, in its order, with {} where nothing is configured.
    // rtcp_enabled has a configured constraint but is not staged yet, so it is absent, as is
    // not_a_leg_member.
    EXPECT_EQ(kOkHead + formatted(R"([{"destination_ip":{},"source_ip":{},"destination_port":{"minimum":5000,)"
                                  R"("maximum":5100},"source_port":{},"rtp_enabled":{}}])"),
              request("GET", single("v1.1", "senders", video, "constraints")));
    // The configured source_ip is a string, not an object, and comes out as {}.
    EXPECT_EQ(kOkHead + formatted(R"([{"multicast_ip":{},"destination_port":{},"interface_ip":{"enum":)"
                                  R"(["127.0.0.1"]},"source_ip":{},"rtp_enabled":{}}])"),
              request("GET", single("v1.0", "receivers", jxsReceiver, "constraints")));

    // RTCP members staged on a data sender have no constraints; on a video
    // sender they have theirs.
    const std::string rtcpLeg = R"({"transport_params": [{"rtcp_enabled": false, "rtcp_destination_port": 5009}]})";
    // The status line opens the response, so find must return 0; a miss gives npos. The PATCH asks
    // for no activation: changing the staged leg is enough to change the constraints.
    for (const std::string& id : {anc, video})
        ASSERT_EQ(0u, request("PATCH", single("v1.1", "senders", id, "staged"), rtcpLeg).find("HTTP/1.1 200 OK"));
    EXPECT_EQ(kOkHead + formatted(R"([{"destination_ip":{},"source_ip":{},"destination_port":{"minimum":5000,)"
                                  R"("maximum":5100},"source_port":{},"rtp_enabled":{}}])"),
              request("GET", single("v1.1", "senders", anc, "constraints")));
    // Now that rtcp_enabled is staged, its configured enum appears. rtcp_destination_port has
    // nothing configured and gets {}.
    EXPECT_EQ(kOkHead + formatted(R"([{"destination_ip":{},"source_ip":{},"destination_port":{"minimum":5000,)"
                                  R"("maximum":5100},"source_port":{},"rtp_enabled":{},"rtcp_enabled":{"enum":)"
                                  R"([false]},"rtcp_destination_port":{}}])"),
              request("GET", single("v1.1", "senders", video, "constraints")));
}

TEST_F(Is05Api, ResourcesWithoutDocumentsAnswerEmptyOnes) {
    // Without the staged templates no sender or receiver has documents.
    for (const char* name : {"sender_staged.json", "receiver_staged.json"})
        ASSERT_EQ(0, unlink((std::string(vantrel_test::kConfigDir) + name).c_str()));
    // The resources still exist without the templates, so their ids are found and the pages answer
    // 200, not 404.
    start();
    for (const char* version : {"v1.0", "v1.1"}) {
        for (const char* leaf : {"staged", "active"}) {
            // The empty documents are compared as literals, because formatted() would spread an
            // empty object over two lines.
            EXPECT_EQ(kOkHead + "{}", request("GET", single(version, "senders", video, leaf)));
            EXPECT_EQ(kOkHead + "{}", request("GET", single(version, "receivers", audioReceiver, leaf)));
        }
        EXPECT_EQ(kOkHead + "[]", request("GET", single(version, "receivers", jxsReceiver, "constraints")));
    }
    // An empty PATCH is accepted as well and answers the same empty document.
    EXPECT_EQ(kOkHead + "{}", request("PATCH", single("v1.1", "receivers", jxsReceiver, "staged"), "{}"));
    EXPECT_EQ(kOkHead + "{}", request("GET", single("v1.1", "senders", anc, "active")));
}

TEST_F(Is05Api, ReceiverPagesForTheHostsOwnRoutes) {
    is04_test::ExampleNodeSetup setup;
    // The lambda captures the fixture, so node is read when the hook runs, not here, where the
    // setup is filled in before start.
    setup.addRoutes = [this] {
        http_server_add_route(node->httpServer(), HttpMethod::GET, "/host/receivers", CMSingleReceiversPage);
        http_server_add_route(node->httpServer(), HttpMethod::GET, "/host/receiver", CMSingleReceiversIDPage);
    };
    start(setup);
    // This page has its own layout, with a tab before each name and the receivers in a fixed
    // order, not sorted by id as in the API's listing.
    EXPECT_EQ(kOkHead + "[\n\t\"" + jxsReceiver + "/\",\n\t\"" + audioReceiver + "/\"\n]",
              request("GET", std::string(kNodeUrl) + "/host/receivers"));
    // The address holds no receiver id, yet the page still lists its three names, in an order that
    // differs from the API's.
    EXPECT_EQ(kOkHead + "[\n\"constraints/\",\n\"staged/\",\n\"active/\"\n]",
              request("GET", std::string(kNodeUrl) + "/host/receiver"));
}

}  // namespace
