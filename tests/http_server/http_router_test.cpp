// Routing over a live server: exact and prefix routes, first match wins, the
// router's own 404, OPTIONS through curl.
#include <ostream>

#include <gtest/gtest.h>

#include "http_headers/http_headers.h"
#include "http_test_server.h"

namespace http_server_test {
namespace {

// Not the same as the 404 of the REST endpoints: this head has no Strict-Transport-Security line,
// and the body has no space after the colons of "error" and "debug".
const std::string kRouterNotFound =
    "HTTP/1.1 404 NOT FOUND\r\n"
    "Connection: close\r\n"
    "Content-Type: application/json; charset=UTF-8\r\n"
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n"
    "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n"
    "\r\n"
    "{\"code\": 404,\r\n\"error\":\"resource does not exist\",\r\n\"debug\":null}";

// A handler that answers `name` and the target it was given.
RouteHandler answer(const std::string& name) {
    // The name is captured by value because the handler runs long after this function has
    // returned. Echoing the URL shows which target the handler saw, not just which route was
    // picked.
    return [name](HttpReqMessage* request, HttpResMessage* response) {
        response->appendToBuf(header, 0);
        std::string body = name + " " + request->url;
        response->appendToBuf(body.c_str(), static_cast<int>(body.size()));
    };
}

class HttpRouter : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        startServer([](HttpServer* s) {
            http_server_add_route(s, HttpMethod::GET, "/exact", answer("exact"));
            // Has to be registered before "/pre/shadowed": routes are tried in order of
            // registration, so this one takes the request and the later route never answers.
            http_server_add_route(s, HttpMethod::GET, "/pre*", answer("prefix"));
            http_server_add_route(s, HttpMethod::GET, "/pre/shadowed", answer("shadowed"));
            http_server_add_route(s, HttpMethod::PUT, "/put-only", answer("put"));
            // An exact route, not a catch-all: "/nowhere" still has to end in the router's 404.
            http_server_add_route(s, HttpMethod::GET, "/", answer("root"));
            http_server_add_route(s, HttpMethod::GET, "/empty", [](HttpReqMessage*, HttpResMessage*) {});
            http_server_add_route(s, HttpMethod::OPTIONS, "/exact", [](HttpReqMessage* q, HttpResMessage* r) {
                vantrel::GenericOptionsCb(q, r, "GET, OPTIONS");
            });
        });
    }

    // Sends whatever method it is given, not only GET, and returns the raw response with its head.
    std::string get(const std::string& method, const std::string& target) {
        return exchange(port(), method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
};

struct RouteCase {
    const char* name;
    const char* method;
    const char* target;
    const char* body;  // null: the router's 404
    friend std::ostream& operator<<(std::ostream& out, const RouteCase& row) {
        return out << row.method << " " << row.target;
    }
};

// A final slash is ignored for matching, yet the handler still sees it: "/exact/" is answered with
// "exact /exact/". A query stays part of the compared text, so "/exact?x=1" misses the exact route
// while "/pre?q" fits the prefix. A path that exists only for another method gives a 404.
const RouteCase kRoutes[] = {
    {"exact", "GET", "/exact", "exact /exact"},
    {"exact_final_slash", "GET", "/exact/", "exact /exact/"},
    {"exact_longer_path", "GET", "/exact/more", nullptr},
    {"exact_with_query", "GET", "/exact?x=1", nullptr},
    {"exact_is_case_sensitive", "GET", "/EXACT", nullptr},
    {"prefix_stem", "GET", "/pre", "prefix /pre"},
    {"prefix_other_letters", "GET", "/prefix", "prefix /prefix"},
    {"prefix_with_query", "GET", "/pre?q", "prefix /pre?q"},
    {"first_match_wins", "GET", "/pre/shadowed", "prefix /pre/shadowed"},
    {"get_on_put_route_is_404_not_405", "GET", "/put-only", nullptr},
    {"put_route", "PUT", "/put-only", "put /put-only"},
    {"lone_slash_stays", "GET", "/", "root /"},
    {"head_is_other", "HEAD", "/exact", nullptr},
    {"unknown", "GET", "/nowhere", nullptr},
};

class HttpRouterCases : public HttpRouter, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(HttpRouterCases, FirstFittingRouteAnswers) {
    const RouteCase& row = GetParam();
    std::string raw = get(row.method, row.target);
    if (row.body) {
        // Compares the complete response, so extra bytes before the head or after the body would
        // fail too.
        EXPECT_EQ(std::string(header) + row.body, raw) << row.method << " " << row.target;
    } else {
        EXPECT_EQ(kRouterNotFound, raw) << row.method << " " << row.target;
    }
}

INSTANTIATE_TEST_SUITE_P(HttpRouter, HttpRouterCases, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpRouter, NotFoundIsLoggedWithPathWithoutFinalSlash) {
    // The request ends in a slash, but the log line is expected without it.
    EXPECT_EQ(kRouterNotFound, get("GET", "/nowhere/"));
    EXPECT_TRUE(waitForLog("Not a valid route: /nowhere\n", 2000));
}

// An empty result shows that the route was found and nothing was added on the handler's behalf. A
// missed route would have produced the 404 text.
TEST_F(HttpRouter, HandlerThatWritesNothingClosesAtOnce) { EXPECT_EQ("", get("GET", "/empty")); }

TEST_F(HttpRouter, OptionsThroughCurl) {
    // With -i curl prints the head as well, so the output can be compared with the complete
    // generated head. Nothing may follow it, since this handler writes no body.
    std::string raw = runCurl("-i -X OPTIONS http://127.0.0.1:" + std::to_string(port()) + "/exact");
    EXPECT_EQ(generateHeaderMethods(200, "GET, OPTIONS"), raw);
}

}  // namespace
}  // namespace http_server_test
