// One parsed HTTP request, as every route handler receives it. The server
// thread fills it; the handler reads it on the application loop after the
// hand-over and it is not changed again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Methods the router distinguishes; every other method the parser knows
// (HEAD, CONNECT, TRACE, WebDAV...) is OTHER, which no route answers.
enum class HttpMethod : int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, PATCH = 4, OPTIONS = 5, OTHER = 6 };

struct HttpReqMessage {
    HttpMethod method = HttpMethod::OTHER;  // set when the request is complete
    const char* url = nullptr;              // target as received (path and query); into urlStr; null until complete
    std::string urlStr;
    // Names exactly as received (case-sensitive); a repeated name keeps its
    // last value; a header with an empty value is not stored.
    std::map<std::string, std::string> headers;
    std::string headerField;  // scratch while parsing
    std::string headerValue;  // scratch while parsing
    const char* body = nullptr;  // NUL-terminated, "" when none; into bodyStr; null until complete
    std::string bodyStr;         // de-chunked
};
