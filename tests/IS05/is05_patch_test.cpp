// Staged PATCH and bulk POST on the example node, over HTTP: the failure
// table (not JSON, nested too deep, unknown id, schema, locked), immediate and
// scheduled activation on a TAI clock that stands still, concurrent clients,
// nulls and unknown members, large bodies, the bound on bulk requests, ids
// that could break the answer, and the official IS-05 schemas.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "IS04/example_node.h"
#include "is05_client.h"
#include "simulated_system.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"

namespace {

using is04_test::kNodeUrl;
using is05_test::cannedHead;
using is05_test::formatted;
using is05_test::kOkHead;
using is05_test::nested;
using is05_test::request;

const std::string kApi = std::string(kNodeUrl) + "/x-nmos/connection";
const std::string kSingle400 = cannedHead("HTTP/1.1 400 BAD REQUEST") +
                               "{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\","
                               "\n\"debug\": null\n}";
// The single 400 answer with `debug` as its reason.
std::string single400(const std::string& debug) {
    return cannedHead("HTTP/1.1 400 BAD REQUEST") +
           "{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": \"" + debug +
           "\"\n}";
}
const std::string kSingle423 = cannedHead("HTTP/1.1 423 LOCKED") +
                               "{\n\t\"code\": \"423 requested resource is locked due to schedule activation\"\n}";
const std::string kBulk400 = cannedHead("HTTP/1.1 400 BAD REQUEST") +
                             "[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\","
                             "\n\"debug\": null\n}]";
// The TAI clock of the simulated host stands at 1700000000 s and 250 ms.
const timespec kNow{1700000000, 250000000};

// `count` PATCHes of `body` to `url` one after the other, each on a new
// connection; how many got each status (0: no answer). `answered`, when
// given, is called after each answer with its status.
std::map<long, int> patchRepeatedly(const std::string& url, const std::string& body, int count,
                                    const std::function<void(long)>& answered = nullptr) {
    std::map<long, int> statuses;
    CURL* curl = curl_easy_init();
    if (!curl) return statuses;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    for (int i = 0; i < count; ++i) {
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 0;
        ++statuses[status];
        if (answered) answered(status);
    }
    curl_easy_cleanup(curl);
    return statuses;
}

// A leg object of `count` "ext_" parameters, named from number `first` on.
std::string extLeg(int first, int count) {
    std::string leg = "{";
    for (int i = first; i < first + count; ++i)
        leg += std::string(i > first ? "," : "") + "\"ext_n" + std::to_string(i) + "\":true";
    return leg + "}";
}

// A bulk body of one element for `id` whose params are a leg of `names` "ext_" parameters.
std::string bulkOfOneLeg(const std::string& id, int names) {
    return "[{\"id\": \"" + id + "\", \"params\": {\"transport_params\": [" + extLeg(0, names) + "]}}]";
}

// Starts the example node on a simulated host whose clock has been stopped at kNow, so that
// activation times can be compared as exact texts. The ids of one sender and two receivers are
// kept for the tests, which otherwise work through HTTP and the host's call records.
class Is05Patch : public is04_test::ExampleNodeTest {
protected:
    void SetUp() override {
        is04_test::ExampleNodeSetup setup;
        // The simulated system is reached only through this callback, so `host` is null until
        // startNode() has run it. Setting the clock here puts the node's activation times on kNow.
        setup.prepareHost = [this](vantrel_host::SimulatedSystem& system) {
            system.setTaiTime(kNow);
            host = &system;
        };
        startNode({}, setup);
        // The ids are looked up by configuration name once the node has been started; an empty id
        // would mean that the name is not configured.
        video = is05_test::senderId(node, "video_sender0");
        audioReceiver = is05_test::receiverId(node, "audio_receiver0");
        jxsReceiver = is05_test::receiverId(node, "video_receiver0");
    }
    // `kind` is the plural path piece, "senders" or "receivers". Pairing it with an id of the
    // other kind is how the unknown id case is made.
    std::string staged(const std::string& kind, const std::string& id, const std::string& version = "v1.1") {
        return kApi + "/" + version + "/single/" + kind + "/" + id + "/staged";
    }
    std::string active(const std::string& kind, const std::string& id) {
        return kApi + "/v1.1/single/" + kind + "/" + id + "/active";
    }
    // The body of the first GET of `url` whose body contains `fragment` (bounded).
    std::string waitForBody(const std::string& url, const std::string& fragment) {
        // An immediate activation may run after the PATCH has been answered, so the active
        // document can lag behind. The loop makes up to 100 requests with 20 ms between them,
        // about 2 s plus the requests themselves. When the fragment does not turn up, the last
        // body is returned and the caller's comparison shows it.
        std::string body;
        for (int attempt = 0; attempt < 100; ++attempt) {
            body = is04_test::splitResponse(request("GET", url)).body;
            if (body.find(fragment) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return body;
    }

    // Borrowed from the node's setup and not deleted here.
    vantrel_host::SimulatedSystem* host = nullptr;
    std::string video, audioReceiver, jxsReceiver;
};

TEST_F(Is05Patch, RefusedPatchesChangeNothing) {
    const std::string before = request("GET", staged("senders", video));
    const struct {
        const char* name;
        std::string url;
        std::string body;
        bool schemaRefused;  // reached the stage schema and failed it
    } cases[] = {
        {"not JSON", staged("senders", video), "{\"master_enable\": tru", false},
        {"nested 65 deep", staged("senders", video), "{\"transport_params\": [" + nested(63) + "]}", false},
        {"unknown id", staged("senders", jxsReceiver), "{\"master_enable\": true}", false},
        {"no id", kApi + "/v1.0/single/senders", "{\"master_enable\": true}", false},
        {"no id below it", kApi + "/v1.0/single/senders/" + video, "{\"master_enable\": true}", false},
        {"schema", staged("senders", video, "v1.0"), "{\"master_enable\": \"yes\"}", true},
        {"schema, nested 64 deep", staged("senders", video), "{\"transport_params\": [" + nested(62) + "]}", true},
        {"scheduled without a time", staged("senders", video),
         R"({"activation": {"mode": "activate_scheduled_absolute"}})", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        vantrel_test::LogCapture log(vantrel::logger::error);
        EXPECT_EQ(kSingle400, request("PATCH", entry.url, entry.body));
        EXPECT_EQ(entry.schemaRefused, log.contains("Sender error validating patch\n")) << log.text();
    }
    EXPECT_EQ(before, request("GET", staged("senders", video)));
    // A body nested half a million levels deep is refused as well, and the node goes on.
    EXPECT_EQ(kSingle400, request("PATCH", staged("receivers", audioReceiver), nested(500000)));
    EXPECT_EQ(before, request("GET", staged("senders", video)));
}

TEST_F(Is05Patch, ImmediateActivationAnswersTheStagedDocument) {
    VANTREL_REQUIRE_SCHEMAS();
    const std::string patched =
        R"({"receiver_id":null,"transport_params":[{"destination_ip":"239.10.0.1","source_ip":"127.0.0.1",)"
        R"("destination_port":5004,"source_port":5004,"rtp_enabled":false}],"master_enable":true,)"
        R"("activation":{"requested_time":null,"activation_time":"1700000000:250000000",)"
        R"("mode":"activate_immediate"}})";
    const std::string response = request("PATCH", staged("senders", video),
                                         R"({"master_enable": true, "activation": {"mode": "activate_immediate"}})");
    EXPECT_EQ(kOkHead + formatted(patched), response);
    EXPECT_EQ(1, host->callCount("activateResource")) << "activated before the answer";
    // Active as staged; staged with its activation cleared.
    EXPECT_EQ(formatted(patched), is04_test::splitResponse(request("GET", active("senders", video))).body);
    EXPECT_EQ(formatted(R"({"receiver_id":null,"transport_params":[{"destination_ip":"239.10.0.1",)"
                        R"("source_ip":"127.0.0.1","destination_port":5004,"source_port":5004,"rtp_enabled":false}],)"
                        R"("master_enable":true,"activation":{"requested_time":null,"activation_time":null,)"
                        R"("mode":null}})"),
              is04_test::splitResponse(request("GET", staged("senders", video))).body);
    EXPECT_EQ(1, host->callCount("activateResource"));
    for (const char* version : {"v1.0", "v1.1"}) {
        const std::string dir = std::string("is-05/") + version + "/";
        const std::string schema =
            dir + (version[3] == '0' ? "v1.0-sender-response-schema.json" : "sender-response-schema.json");
        EXPECT_EQ("", vantrel_test::schemaErrors(is04_test::splitResponse(response).body, schema)) << version;
        EXPECT_EQ("", vantrel_test::schemaErrors(
                          is04_test::splitResponse(request("GET", active("senders", video))).body, schema))
            << version;
    }
}

TEST_F(Is05Patch, AReceiverTakesAnotherSendersTransportFile) {
    VANTREL_REQUIRE_SCHEMAS();
    const std::string sdp =
        is04_test::splitResponse(request("GET", kApi + "/v1.0/single/senders/" +
                                                    is05_test::senderId(node, "audio_sender0") + "/transportfile"))
            .body;
    ASSERT_NE(std::string::npos, sdp.find("m=audio 5006")) << sdp;
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "sender_id", is05_test::senderId(node, "audio_sender0").c_str());
    cJSON_AddBoolToObject(body, "master_enable", true);
    cJSON* activation = cJSON_AddObjectToObject(body, "activation");
    cJSON_AddStringToObject(activation, "mode", "activate_immediate");
    cJSON* file = cJSON_AddObjectToObject(body, "transport_file");
    cJSON_AddStringToObject(file, "data", sdp.c_str());
    cJSON_AddStringToObject(file, "type", "application/sdp");
    const std::string text = vantrel_test::compact(body);
    cJSON_Delete(body);
    const auto response = is04_test::splitResponse(request("PATCH", staged("receivers", audioReceiver), text));
    EXPECT_EQ(kOkHead, response.head) << response.body;
    // The leg takes the stream's group, port and source.
    EXPECT_EQ("\"239.10.0.2\"", vantrel_test::member(response.body, {"transport_params", "0", "multicast_ip"}));
    EXPECT_EQ("5006", vantrel_test::member(response.body, {"transport_params", "0", "destination_port"}));
    EXPECT_EQ("\"127.0.0.1\"", vantrel_test::member(response.body, {"transport_params", "0", "source_ip"}));
    EXPECT_EQ("true", vantrel_test::member(response.body, {"transport_params", "0", "rtp_enabled"}));
    const std::string activeBody = waitForBody(active("receivers", audioReceiver), "activate_immediate");
    for (const char* version : {"v1.0", "v1.1"})
        EXPECT_EQ("",
                  vantrel_test::schemaErrors(activeBody, std::string("is-05/") + version +
                                                             (version[3] == '0' ? "/v1.0-receiver-response-schema.json"
                                                                                : "/receiver-response-schema.json")))
            << activeBody;
    ASSERT_FALSE(host->handOvers().empty());
    EXPECT_EQ(1u, host->handOvers().back().sdpStreams);
}

TEST_F(Is05Patch, ImmediateActivationsOfConcurrentClientsAreNeverLocked) {
    // Eight clients re-activate two receivers: each immediate activation has
    // run when its 200 goes out, so the next PATCH of the same receiver, from
    // whichever client, finds nothing pending.
    const std::string body = R"({"master_enable": true, "activation": {"mode": "activate_immediate"}})";
    constexpr int kClients = 8;
    constexpr int kRequests = 40;
    const std::string urls[] = {staged("receivers", audioReceiver), staged("receivers", jxsReceiver)};
    std::atomic<int> answered200{0};
    std::atomic<int> answeredBeforeActivation{0};
    std::vector<std::map<long, int>> statuses(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            statuses[c] = patchRepeatedly(urls[c % 2], body, kRequests, [&](long status) {
                if (status != 200) return;
                const int answered = ++answered200;
                if (host->callCount("activateResource") < answered) ++answeredBeforeActivation;
            });
        });
    for (std::thread& client : clients) client.join();
    std::map<long, int> total;
    for (const auto& one : statuses)
        for (const auto& [status, count] : one) total[status] += count;
    EXPECT_EQ((std::map<long, int>{{200, kClients * kRequests}}), total);
    EXPECT_EQ(0, answeredBeforeActivation.load()) << "a 200 went out before its activation ran";
    EXPECT_EQ(kClients * kRequests, host->callCount("activateResource"));
}

TEST_F(Is05Patch, ScheduledActivationLocksUntilCancelled) {
    const std::string url = staged("receivers", jxsReceiver);
    const auto scheduled = is04_test::splitResponse(
        request("PATCH", url, R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "10:0"}})"));
    EXPECT_EQ(cannedHead("HTTP/1.1 202 ACCEPTED"), scheduled.head);
    // Members the PATCH sets move to the end of their object (JSON Merge Patch).
    EXPECT_EQ(
        R"({"activation_time":"1700000010:250000000","mode":"activate_scheduled_relative","requested_time":"10:0"})",
        vantrel_test::member(scheduled.body, {"activation"}));
    // Any activation, or a PATCH that keeps the staged mode, is locked out.
    EXPECT_EQ(kSingle423, request("PATCH", url, R"({"activation": {"mode": "activate_immediate"}})"));
    EXPECT_EQ(kSingle423, request("PATCH", url, R"({"master_enable": true})"));
    // An empty PATCH answers the staged document and changes nothing.
    EXPECT_EQ(kOkHead + scheduled.body, request("PATCH", url, "{}"));
    const auto cancelled = is04_test::splitResponse(request("PATCH", url, R"({"activation": {"mode": null}})"));
    EXPECT_EQ(kOkHead, cancelled.head);
    EXPECT_EQ(R"({"activation_time":null,"requested_time":null,"mode":null})",
              vantrel_test::member(cancelled.body, {"activation"}));
    const auto absolute = is04_test::splitResponse(request(
        "PATCH", url, R"({"activation": {"mode": "activate_scheduled_absolute", "requested_time": "1600000000:0"}})"));
    EXPECT_EQ(cannedHead("HTTP/1.1 202 ACCEPTED"), absolute.head);
    // A time in the past activates at once.
    EXPECT_NE(std::string::npos,
              waitForBody(active("receivers", jxsReceiver), "activate_scheduled_absolute").find("1600000000:0"));
}

TEST_F(Is05Patch, BulkAnswersOneObjectPerElement) {
    VANTREL_REQUIRE_SCHEMAS();
    const std::string audio = audioReceiver;
    const std::string immediate = R"({"master_enable": true, "activation": {"mode": "activate_immediate"}})";
    const std::string scheduled = R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "5:0"}})";
    const std::string body = "[{\"id\": \"" + video +
                             "\", \"params\": {}}, "  // a sender's id under receivers
                             "{\"id\": \"" +
                             audio + "\", \"params\": " + immediate +
                             "}, "
                             "{\"id\": \"" +
                             jxsReceiver +
                             "\", \"params\": {\"master_enable\": 1}}, "
                             "{\"id\": \"" +
                             jxsReceiver +
                             "\"}, "
                             "{\"id\": \"" +
                             jxsReceiver + "\", \"params\": " + scheduled +
                             "}, "
                             "{\"id\": \"" +
                             jxsReceiver + "\", \"params\": " + scheduled +
                             "}, "
                             "{\"id\": 7}]";
    vantrel_test::LogCapture log(vantrel::logger::error);
    const std::string response = request("POST", kApi + "/v1.0/bulk/receivers", body);
    const std::string answer =
        "[{\"id\":\"" + video +
        "\", \"code\":400,\"error\":\"Request did not meet the schema and constraints.\",\"debug\": null},"
        "{\"id\":\"" +
        audio +
        "\", \"code\":200},"
        "{\"id\":\"" +
        jxsReceiver +
        "\", \"code\":400,\"error\":\"Request did not meet the schema and constraints\",\"debug\": null},"
        "{\"id\":\"" +
        jxsReceiver +
        "\", \"code\":400,\"error\":\"Request did not meet the schema and constraints\",\"debug\": null},"
        "{\"id\":\"" +
        jxsReceiver +
        "\", \"code\":200},"
        "{\"id\":\"" +
        jxsReceiver +
        "\", \"code\":423,\"error\":\"423 requested resource is locked due to schedule activation.\",\"debug\": null},"
        "{\"id\":\"\", \"code\":400,\"error\":\"Request did not meet the schema and constraints.\",\"debug\": null}]";
    EXPECT_EQ(kOkHead + answer, response);
    EXPECT_EQ(2u, log.occurrences("PATCH request fails validation against schema\n")) << log.text();
    EXPECT_TRUE(log.contains("No patch\n")) << log.text();
    // Without the element whose id is no UUID, the answer meets the schemas.
    const std::string valid = answer.substr(0, answer.rfind(",{\"id\":\"\"")) + "]";
    for (const char* schema : {"is-05/v1.0/v1.0-bulk-response-schema.json", "is-05/v1.1/bulk-response-schema.json"})
        EXPECT_EQ("", vantrel_test::schemaErrors(valid, schema)) << schema;
    EXPECT_NE(std::string::npos, waitForBody(active("receivers", audio), "activate_immediate").find("true"));
}

// A bulk request may name each sender (or receiver) four times over: the
// example node's three senders take twelve elements, not one more.
TEST_F(Is05Patch, ABulkIsBoundByTheNodesResources) {
    const std::string url = kApi + "/v1.1/bulk/senders";
    auto bulkOf = [](int elements, const std::string& element) {
        std::string body = "[" + element;
        for (int i = 1; i < elements; ++i) body += "," + element;
        return body + "]";
    };
    const auto taken = is04_test::splitResponse(request("POST", url, bulkOf(12, "{}")));
    EXPECT_EQ(kOkHead, taken.head);
    vantrel_test::Json parsed = vantrel_test::parse(taken.body.c_str());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(12, cJSON_GetArraySize(parsed.get()));
    const std::string refused =
        cannedHead("HTTP/1.1 400 BAD REQUEST") +
        "[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": "
        "\"a bulk request of 13 elements, more than the 12 this node takes\"\n}]";
    EXPECT_EQ(refused, request("POST", url, bulkOf(13, "{}")));
    // A body as large as the server takes, of elements that name nothing: a
    // short answer, and nothing staged.
    const std::string before = request("GET", staged("senders", video));
    const auto flood = is04_test::splitResponse(request("POST", url, bulkOf(100000, R"({"id":""})")));
    EXPECT_EQ(cannedHead("HTTP/1.1 400 BAD REQUEST"), flood.head);
    EXPECT_LT(flood.body.size(), 200u) << flood.body;
    EXPECT_EQ(before, request("GET", staged("senders", video)));
}

TEST_F(Is05Patch, BulkBodiesThatAreNotListsOrNotJson) {
    const std::string url = kApi + "/v1.1/bulk/senders";
    EXPECT_EQ(kBulk400, request("POST", url, "[{\"id\": "));
    EXPECT_EQ(kBulk400, request("POST", url, "[" + nested(64) + "]"));
    EXPECT_EQ(kOkHead + "[]", request("POST", url, "[]"));
    EXPECT_EQ(kOkHead + "[]", request("POST", url, "\"just a text\""));
    // An object's members are walked as elements; an element nested 63 deep
    // reaches the schema.
    EXPECT_EQ(
        kOkHead + "[{\"id\":\"" + video + "\", \"code\":200},{\"id\":\"" + video +
            "\", \"code\":400,\"error\":\"Request did not meet the schema and constraints\",\"debug\": null}]",
        request("POST", url,
                "{\"a\": {\"id\": \"" + video + "\", \"params\": {\"master_enable\": false}}, \"b\": {\"id\": \"" +
                    video + "\", \"params\": {\"transport_params\": " + nested(61) + "}}}"));
    // Ids as received, escaped: the answer stays one JSON array of objects.
    const auto quoted =
        is04_test::splitResponse(request("POST", url, R"([{"id": "a\"b\\\n\",\"code\":200,\"x\":\"", "params": {}}])"));
    vantrel_test::Json parsed = vantrel_test::parse(quoted.body.c_str());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(1, cJSON_GetArraySize(parsed.get()));
    const cJSON* element = cJSON_GetArrayItem(parsed.get(), 0);
    EXPECT_STREQ("a\"b\\\n\",\"code\":200,\"x\":\"", cJSON_GetStringValue(cJSON_GetObjectItem(element, "id")));
    EXPECT_EQ(400, cJSON_GetObjectItem(element, "code")->valueint);
    // An id longer than any the node has is not echoed: the answer stays short.
    const auto longId = is04_test::splitResponse(
        request("POST", url, "[{\"id\": \"" + std::string(500000, 'a') + "\", \"params\": {}}]"));
    EXPECT_EQ(kOkHead +
                  "[{\"id\":\"\", \"code\":400,\"error\":\"Request did not meet the schema and "
                  "constraints.\",\"debug\": null}]",
              longId.head + longId.body);
}

// A null stages null: receiver legs and the transport file keep the member,
// and staged, active and constraints stay valid IS-05 documents.
TEST_F(Is05Patch, NullsStageNull) {
    VANTREL_REQUIRE_SCHEMAS();
    const std::string url = staged("receivers", audioReceiver);
    const auto patched = is04_test::splitResponse(
        request("PATCH", url,
                R"({"sender_id": null, "transport_params": [{"source_ip": null, "multicast_ip": null}],
            "transport_file": {"data": null, "type": null}, "activation": {"mode": "activate_immediate"}})"));
    ASSERT_EQ(kOkHead, patched.head) << patched.body;
    const std::string receiverPages = kApi + "/v1.1/single/receivers/" + audioReceiver + "/";
    const struct {
        const char* page;
        const char* v10;
        const char* v11;
    } pages[] = {
        {"staged", "v1.0-receiver-response-schema.json", "receiver-response-schema.json"},
        {"active", "v1.0-receiver-response-schema.json", "receiver-response-schema.json"},
        {"constraints", "v1.0-constraints-schema.json", "constraints-schema.json"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page);
        const std::string body = is04_test::splitResponse(request("GET", receiverPages + page.page)).body;
        EXPECT_EQ("", vantrel_test::schemaErrors(body, std::string("is-05/v1.0/") + page.v10)) << body;
        EXPECT_EQ("", vantrel_test::schemaErrors(body, std::string("is-05/v1.1/") + page.v11)) << body;
        if (std::string(page.page) == "constraints") {
            EXPECT_NE("", vantrel_test::member(body, {"0", "source_ip"})) << body;
            EXPECT_NE("", vantrel_test::member(body, {"0", "multicast_ip"})) << body;
            continue;
        }
        EXPECT_EQ("null", vantrel_test::member(body, {"transport_params", "0", "source_ip"})) << body;
        EXPECT_EQ("null", vantrel_test::member(body, {"transport_params", "0", "multicast_ip"})) << body;
        EXPECT_EQ(R"({"data":null,"type":null})", vantrel_test::member(body, {"transport_file"})) << body;
    }
}

// Leg members a leg does not have are refused; "ext_" parameters are taken.
TEST_F(Is05Patch, UnknownLegMembersAreRefused) {
    const std::string url = staged("receivers", audioReceiver);
    const std::string before = request("GET", url);
    EXPECT_EQ(kSingle400, request("PATCH", url, R"({"transport_params": [{"x_1": true}]})"));
    EXPECT_EQ(kSingle400,
              request("PATCH", staged("senders", video), R"({"transport_params": [{"multicast_ip": "239.1.1.1"}]})"));
    EXPECT_EQ(before, request("GET", url));
    const auto taken = is04_test::splitResponse(request("PATCH", url, R"({"transport_params": [{"ext_x_1": true}]})"));
    EXPECT_EQ(kOkHead, taken.head);
    EXPECT_EQ("true", vantrel_test::member(taken.body, {"transport_params", "0", "ext_x_1"}));
}

// Tens of thousands of new names in one leg are refused before they are
// parsed; thousands, as many as a PATCH may have, are merged in time linear
// in their number; a staged document that would outgrow its bound is refused
// and the staged one kept, however often the PATCH comes.
TEST_F(Is05Patch, LargeLegsAreQuickAndTheStagedDocumentStaysBounded) {
    const std::string url = staged("receivers", audioReceiver);
    const std::string huge = "{\"transport_params\": [" + extLeg(0, 40000) + "]}";
    ASSERT_GT(huge.size(), 700000u);
    const std::string large = "{\"transport_params\": [" + extLeg(0, 8189) + "]}";  // 8192 values
    const std::string before = request("GET", url);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(single400("a PATCH of 40003 values, more than the 8192 a staged document can hold"),
                  request("PATCH", url, huge));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
        begin = std::chrono::steady_clock::now();
        EXPECT_EQ(single400("the staged document would exceed 65536 bytes"), request("PATCH", url, large));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    }
    EXPECT_EQ(before, request("GET", url));
    // Smaller sets add up to the bound, and no further.
    int taken = 0;
    for (int round = 0; round < 10; ++round) {
        const std::string body = "{\"transport_params\": [" + extLeg(round * 1000, 1000) + "]}";
        if (is04_test::splitResponse(request("PATCH", url, body)).head == kOkHead) ++taken;
    }
    EXPECT_LT(0, taken);
    EXPECT_GT(10, taken);
    EXPECT_GE(64u * 1024, is04_test::splitResponse(request("GET", url)).body.size());
}

// What a request makes the node build is bounded before the node builds it:
// a staged PATCH of more values than a staged document can hold, a bulk
// element larger than its id and such a PATCH, and a transport file longer
// than a staged document, are each refused with the reason; just inside each
// bound the request is taken, and the fullest staged document a PATCH can
// make is accepted.
TEST_F(Is05Patch, RequestsAreBoundBeforeTheNodeBuildsThem) {
    const std::string url = staged("receivers", audioReceiver);
    const std::string bulk = kApi + "/v1.1/bulk/receivers";
    const std::string before = request("GET", url);
    const std::string bulkRefused = cannedHead("HTTP/1.1 400 BAD REQUEST") +
                                    "[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and "
                                    "constraints.\",\n\"debug\": \"a bulk element of 8195 values, more than the 8194 "
                                    "an element can have\"\n}]";
    const std::string tooLong = "the staged document would exceed 65536 bytes";
    // A leg of n names is a PATCH of n + 3 values; in a bulk element, n + 5.
    EXPECT_EQ(single400("a PATCH of 8193 values, more than the 8192 a staged document can hold"),
              request("PATCH", url, "{\"transport_params\": [" + extLeg(0, 8190) + "]}"));
    EXPECT_EQ(single400(tooLong), request("PATCH", url, "{\"transport_params\": [" + extLeg(0, 8189) + "]}"));
    EXPECT_EQ(bulkRefused, request("POST", bulk, bulkOfOneLeg(audioReceiver, 8190)));
    EXPECT_EQ(kOkHead + "[{\"id\":\"" + audioReceiver +
                  "\", \"code\":400,\"error\":\"Request did not meet the schema and constraints\",\"debug\": \"" +
                  tooLong + "\"}]",
              request("POST", bulk, bulkOfOneLeg(audioReceiver, 8189)));
    {
        // Not an SDP text, so a parse would say so.
        vantrel_test::LogCapture log(vantrel::logger::error);
        EXPECT_EQ(single400(tooLong), request("PATCH", url,
                                              "{\"transport_file\": {\"type\": \"application/sdp\", \"data\": \"" +
                                                  std::string(64 * 1024 + 1, 'x') + "\"}}"));
        EXPECT_FALSE(log.contains("Could not parse SDP file")) << log.text();
    }
    EXPECT_EQ(before, request("GET", url));

    // A transport file of nearly 64 KiB is parsed and staged.
    std::string sdp =
        is04_test::splitResponse(request("GET", kApi + "/v1.0/single/senders/" +
                                                    is05_test::senderId(node, "audio_sender0") + "/transportfile"))
            .body;
    const size_t sessionEnd = sdp.find("t=0 0\r\n");
    ASSERT_NE(std::string::npos, sessionEnd) << sdp;
    const std::string padding = "a=x-padding:" + std::string(1000, 'p') + "\r\n";
    while (sdp.size() + padding.size() < 63 * 1024) sdp.insert(sessionEnd + 7, padding);
    const auto withFile = is04_test::splitResponse(
        request("PATCH", url,
                "{\"transport_file\": {\"type\": \"application/sdp\", \"data\": " + vantrel_test::quoted(sdp) + "}}"));
    EXPECT_EQ(kOkHead, withFile.head) << withFile.body;
    EXPECT_EQ("5006", vantrel_test::member(withFile.body, {"transport_params", "0", "destination_port"}));
    ASSERT_EQ(kOkHead, is04_test::splitResponse(request("PATCH", url, R"({"transport_file": {"data": null}})")).head);

    // As many parameters as a staged document holds: some 3,000, far below the bound.
    const size_t start = is04_test::splitResponse(request("GET", url)).body.size();
    int names = 0;
    for (size_t size = start; size + 18 + std::to_string(names).size() < 64 * 1024; ++names)
        size += 18 + std::to_string(names).size();  // its line as printed: three tabs, "ext_n<i>":, a tab, true,
    const auto fullest =
        is04_test::splitResponse(request("PATCH", url, "{\"transport_params\": [" + extLeg(0, names) + "]}"));
    EXPECT_EQ(kOkHead, fullest.head) << fullest.body.substr(0, 300);
    EXPECT_LT(63u * 1024, fullest.body.size());
    EXPECT_GE(64u * 1024, fullest.body.size());
}

}  // namespace
