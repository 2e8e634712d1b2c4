// REST endpoint trees over a live server: listings, descent by path piece, and
// the JSON 404 (valid JSON whatever the piece holds).
#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include "http_headers/http_headers.h"
#include "http_rest_endpoint/http_rest_endpoint.h"
#include "http_test_server.h"

namespace http_server_test {
namespace {

using vantrel::nmos::HttpRestComponentDynamicEndpoint;
using vantrel::nmos::HttpRestComponentStaticEndpoint;
using vantrel::nmos::HttpRestEndpoint;

// Frees the tree on every way out, including the early return of a failed ASSERT.
struct JsonDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A null pointer or an empty array gives an empty list. An element that isn't a string becomes a
// placeholder instead of being dropped, so the comparison with the expected listing fails visibly.
std::vector<std::string> stringArray(const cJSON* array) {
    std::vector<std::string> values;
    const cJSON* item;
    cJSON_ArrayForEach(item, array) values.push_back(cJSON_IsString(item) ? item->valuestring : "<not a string>");
    return values;
}

// How often the ids of "found" were listed.
std::atomic<int> foundListings{0};

// /x-nmos/node*: "self" (leaf), "v1.2" (ids "b" and "a"), "none" (no ids),
// "found" (ids "x" and "y", each found without listing them).
class HttpRestTree : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        startServer([](HttpServer* s) {
            HttpRestEndpoint::Callback idPage = [](const std::vector<std::string>& parts, size_t index, HttpReqMessage*,
                                                   HttpResMessage* response) {
                response->appendToBuf(header, 0);
                std::string body = "id " + parts[index - 1];
                response->appendToBuf(body.c_str(), static_cast<int>(body.size()));
            };
            auto* versions = new HttpRestComponentDynamicEndpoint(
                [] {
                    return std::vector<std::string>{"b", "a"};
                },
                idPage);
            auto* none = new HttpRestComponentDynamicEndpoint([] { return std::vector<std::string>{}; }, idPage);
            auto* found = new HttpRestComponentDynamicEndpoint(
                [] {
                    ++foundListings;
                    return std::vector<std::string>{"y", "x"};
                },
                [](const std::string& id) { return id == "x" || id == "y"; }, idPage);
            auto* root = new HttpRestComponentStaticEndpoint({
                {"self", HttpRestEndpoint::callback([](HttpReqMessage*, HttpResMessage* response) {
                     response->appendToBuf(header, 0);
                     response->appendToBuf("self page", 0);
                 })},
                {"v1.2", versions->callback()},
                {"none", none->callback()},
                {"found", found->callback()},
            });
            root->addEndpoint(s, HttpMethod::GET, "/x-nmos/node*");
            for (HttpRestEndpoint* endpoint :
                 {static_cast<HttpRestEndpoint*>(root), static_cast<HttpRestEndpoint*>(versions),
                  static_cast<HttpRestEndpoint*>(none), static_cast<HttpRestEndpoint*>(found)})
                http_server_get_endpointers(s)->push_back(endpoint);
        });
    }
};

// The expectations are tried in order: `page` first, then `missing`, and `listing` only when both
// are null. An empty `missing` still counts as set, since only null means absent.
struct TreeCase {
    const char* name;
    const char* target;
    std::vector<std::string> listing;  // expected listing, when `page` and `missing` are null
    const char* page;                  // expected body of a leaf
    const char* missing;               // the piece named in the 404
    friend std::ostream& operator<<(std::ostream& out, const TreeCase& row) { return out << row.target; }
};

const TreeCase kTree[] = {
    {"root", "/x-nmos/node", {"found/", "none/", "self/", "v1.2/"}, nullptr, nullptr},
    {"root_final_slash", "/x-nmos/node/", {"found/", "none/", "self/", "v1.2/"}, nullptr, nullptr},
    {"root_stem_with_letters", "/x-nmos/nodeabc", {"found/", "none/", "self/", "v1.2/"}, nullptr, nullptr},
    {"root_with_query", "/x-nmos/node?x=1", {"found/", "none/", "self/", "v1.2/"}, nullptr, nullptr},
    {"ids_sorted", "/x-nmos/node/v1.2", {"a/", "b/"}, nullptr, nullptr},
    {"no_ids", "/x-nmos/node/none", {}, nullptr, nullptr},
    {"leaf", "/x-nmos/node/self", {}, "self page", nullptr},
    {"id_child", "/x-nmos/node/v1.2/a", {}, "id a", nullptr},
    {"unknown_id", "/x-nmos/node/v1.2/c", {}, nullptr, "c"},
    {"id_of_empty_provider", "/x-nmos/node/none/a", {}, nullptr, "a"},
    {"found_ids_sorted", "/x-nmos/node/found", {"x/", "y/"}, nullptr, nullptr},
    {"found_id_child", "/x-nmos/node/found/y", {}, "id y", nullptr},
    {"found_unknown_id", "/x-nmos/node/found/z", {}, nullptr, "z"},
    {"unknown_child", "/x-nmos/node/nope", {}, nullptr, "nope"},
    {"empty_piece", "/x-nmos/node//self", {}, nullptr, ""},
    {"piece_with_query", "/x-nmos/node/self?x", {}, nullptr, "self?x"},
    {"not_decoded", "/x-nmos/node/%22", {}, nullptr, "%22"},
    {"quote_and_backslash", "/x-nmos/node/a\"b\\", {}, nullptr, "a\"b\\"},
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HttpRestTreeCases : public HttpRestTree, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(HttpRestTreeCases, Answers) {
    const TreeCase& row = GetParam();
    // The request line is put together by hand, so the quote and backslash of the last row go into
    // it unescaped.
    Response response = splitResponse(exchange(port(), std::string("GET ") + row.target + " HTTP/1.1\r\n\r\n"));
    if (row.page) {
        EXPECT_EQ(header, response.head) << row.target;
        EXPECT_EQ(row.page, response.body) << row.target;
        // A leaf page is plain text, so it must not reach the JSON parsing below.
        return;
    }
    Json body(cJSON_Parse(response.body.c_str()));
    ASSERT_NE(nullptr, body) << row.target << " gave no valid JSON: " << response.body;
    if (row.missing) {
        EXPECT_EQ(header404, response.head) << row.target;
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(body.get(), "error");
        ASSERT_TRUE(cJSON_IsString(error)) << response.body;
        EXPECT_EQ("Resource " + std::string(row.missing) + " does not exist", error->valuestring) << row.target;
        EXPECT_EQ(404, cJSON_GetObjectItemCaseSensitive(body.get(), "code")->valueint);
        EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(body.get(), "debug")));
    } else {
        EXPECT_EQ(header, response.head) << row.target;
        EXPECT_TRUE(cJSON_IsArray(body.get())) << response.body;
        // For an id provider with no ids the expected listing is empty, and the array check above
        // tells a real empty array from some other JSON value.
        EXPECT_EQ(row.listing, stringArray(body.get())) << row.target;
    }
}

INSTANTIATE_TEST_SUITE_P(HttpRestTree, HttpRestTreeCases, ::testing::ValuesIn(kTree),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpRestTree, NotFoundBodyBytes) {
    Response response = splitResponse(exchange(port(), "GET /x-nmos/node/v1.3 HTTP/1.1\r\n\r\n"));
    // The table test compares parsed values and can't see spacing or line breaks, so the exact
    // text is fixed here once.
    EXPECT_EQ("{\"code\": 404,\r\n\"error\": \"Resource v1.3 does not exist\",\r\n\"debug\": null}", response.body);
}

// A request that names an id is answered without listing them all.
TEST_F(HttpRestTree, NamedIdIsFoundWithoutTheListing) {
    foundListings = 0;
    EXPECT_EQ("id x", splitResponse(exchange(port(), "GET /x-nmos/node/found/x HTTP/1.1\r\n\r\n")).body);
    EXPECT_EQ(header404, splitResponse(exchange(port(), "GET /x-nmos/node/found/z HTTP/1.1\r\n\r\n")).head);
    EXPECT_EQ(0, foundListings.load());
    splitResponse(exchange(port(), "GET /x-nmos/node/found HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(1, foundListings.load());
}

TEST_F(HttpRestTree, ListingThroughCurlIsFormattedJson) {
    std::string body = runCurl("http://127.0.0.1:" + std::to_string(port()) + "/x-nmos/node/v1.2/");
    // cJSON's formatted output keeps an array of strings on one line with a space after each
    // comma. The target also ends in a slash, which must not change the listing.
    EXPECT_EQ("[\"a/\", \"b/\"]", body);
}

}  // namespace
}  // namespace http_server_test
