// The canned response heads, generateHeaderMethods, the response buffer and
// the JSON response helpers, byte for byte.
#include <ostream>

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include "http_headers/http_headers.h"
#include "util/json_response.h"
#include "vantrel/nmos/http_route.h"

namespace {

// Must stay above kTail and kCanned: all three are initialised at run time in the order they are
// written here, and each uses the ones before it.
const std::string kCors =
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n";
// The final empty line ends the head, so a body can be appended directly after it.
const std::string kTail = kCors +
                          "Strict-Transport-Security: max-age=31536000\r\n"
                          "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n"
                          "\r\n";

// For the heads that declare a charset. The plain 200 head has none, which is why its row in the
// table is spelled out instead of using this helper.
std::string cannedUtf8(const std::string& statusLine) {
    return statusLine + "\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n" + kTail;
}

// Copies the whole buffer by range instead of as a C string, so a stray null byte would show up as
// a difference and not cut the text short.
std::string bytes(const HttpResMessage& response) { return std::string(response.buf.begin(), response.buf.end()); }

struct CannedCase {
    const char* name;
    const char* head;
    std::string expected;
    // Lets GoogleTest print a row by its name when a case fails, instead of dumping the bytes of
    // the struct.
    friend std::ostream& operator<<(std::ostream& out, const CannedCase& row) { return out << row.name; }
};

// The last row is only a block of header lines: it has no status line and no closing empty line,
// so it can't be sent as a head by itself.
const CannedCase kCanned[] = {
    {"header", header, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" + kTail},
    {"header202", header202, cannedUtf8("HTTP/1.1 202 ACCEPTED")},
    {"header400", header400, cannedUtf8("HTTP/1.1 400 BAD REQUEST")},
    {"header403", header403, cannedUtf8("HTTP/1.1 403 FORBIDDEN")},
    {"header404", header404, cannedUtf8("HTTP/1.1 404 NOT FOUND")},
    {"header405", header405, cannedUtf8("HTTP/1.1 405 METHOD NOT ALLOWED")},
    {"header423", header423, cannedUtf8("HTTP/1.1 423 LOCKED")},
    {"header500", header500, cannedUtf8("HTTP/1.1 500 INTERNAL SERVER ERROR")},
    {"header501", header501, cannedUtf8("HTTP/1.1 501 NOT IMPLEMENTED")},
    {"corsHeaders", corsHeaders, kCors},
};

class CannedHead : public ::testing::TestWithParam<CannedCase> {};

TEST_P(CannedHead, IsExact) { EXPECT_EQ(GetParam().expected, std::string(GetParam().head)) << GetParam().name; }

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HttpHeads, CannedHead, ::testing::ValuesIn(kCanned),
                         [](const auto& info) { return std::string(info.param.name); });

struct MethodsCase {
    const char* name;
    int status;
    std::string statusLine;  // expected first line
    friend std::ostream& operator<<(std::ostream& out, const MethodsCase& row) { return out << row.status; }
};

// Two kinds of unusual status are told apart. 199 and 600 lie outside the accepted range and turn
// into a 500 head, while 418 is in range but has no reason text: its number is kept and the line
// ends in the space after it.
const MethodsCase kMethods[] = {
    {"ok", 200, "HTTP/1.1 200 OK"},
    {"no_content", 204, "HTTP/1.1 204 NO CONTENT"},
    {"conflict", 409, "HTTP/1.1 409 CONFLICT"},
    {"payload_too_large", 413, "HTTP/1.1 413 Payload Too Large"},
    {"not_implemented", 501, "HTTP/1.1 501 NOT IMPLEMENTED"},
    {"below_range", 199, "HTTP/1.1 500 INTERNAL SERVER ERROR"},
    {"above_range", 600, "HTTP/1.1 500 INTERNAL SERVER ERROR"},
    {"not_on_file", 418, "HTTP/1.1 418 "},
};

class HeaderMethods : public ::testing::TestWithParam<MethodsCase> {};

TEST_P(HeaderMethods, BuildsHeadWithCallersMethods) {
    const MethodsCase& row = GetParam();
    std::string expected = row.statusLine + "\r\nConnection: close\r\nContent-Type: application/json\r\n" + kCors +
                           "Strict-Transport-Security: max-age=31536000\r\n"
                           "Access-Control-Allow-Methods: GET, OPTIONS\r\n\r\n";
    EXPECT_EQ(expected, generateHeaderMethods(row.status, "GET, OPTIONS")) << "status " << row.status;
}

INSTANTIATE_TEST_SUITE_P(HttpHeads, HeaderMethods, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpHeads, GenericOptionsWritesOnlyTheHead) {
    HttpResMessage response;
    // The request is null, so the handler has to build its answer from the method list alone.
    // Comparing the whole buffer also proves that no body follows the head.
    vantrel::GenericOptionsCb(nullptr, &response, "PUT, PATCH");
    EXPECT_EQ(generateHeaderMethods(200, "PUT, PATCH"), bytes(response));
}

TEST(HttpResponse, AppendToBufLengths) {
    HttpResMessage response;
    EXPECT_GE(response.buf.capacity(), 9216u);
    // A positive length cuts the text, so 3 takes "abc" from "abcdef". Zero and negative lengths
    // take the whole text, which gives "abc" + "xyz" + "" + "uvw".
    response.appendToBuf("abcdef", 3);
    response.appendToBuf("xyz", 0);   // whole text
    response.appendToBuf("", 0);      // nothing
    response.appendToBuf("uvw", -1);  // whole text
    EXPECT_EQ("abcxyzuvw", bytes(response));
}

TEST(HttpResponse, AppendToBufGrowsBeyondReserve) {
    HttpResMessage response;
    // 20000 bytes is more than twice the 9216 checked in the test above. The single character
    // added afterwards shows that appending still continues at the end.
    std::string big(20000, 'q');
    response.appendToBuf(big.c_str(), static_cast<int>(big.size()));
    response.appendToBuf("!", 1);
    EXPECT_EQ(big + "!", bytes(response));
}

TEST(JsonResponse, SetJsonResponseIsHeaderThenFormattedJson) {
    // The id holds an escaped quote, so the printed text must escape it again.
    cJSON* tree = cJSON_Parse("{\"id\":\"a\\\"b\",\"n\":[1,2]}");
    ASSERT_NE(nullptr, tree);
    char* printed = cJSON_Print(tree);
    HttpResMessage response;
    vantrel::nmos::setJsonResponse(&response, tree);
    EXPECT_EQ(std::string(header) + printed, bytes(response));
    HttpResMessage bodyOnly;
    // The tree is used again here and deleted below, so neither helper may free it or change it.
    vantrel::nmos::appendJsonToBuf(&bodyOnly, tree);
    EXPECT_EQ(std::string(printed), bytes(bodyOnly));
    cJSON_free(printed);
    cJSON_Delete(tree);
}

}  // namespace
