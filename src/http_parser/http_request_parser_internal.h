// Parser state of one connection: http-parser's record plus the request it
// fills, and what the server answers to a request it refuses. Used by the
// server thread only.
#pragma once

#include <http_parser.h>

#include "http_parser/request_line.h"
#include "vantrel/nmos/http_route.h"

struct HttpParser {
    // The largest body taken, announced or received (de-chunked): more than any
    // route needs, bulk PATCH included.
    static constexpr size_t kMaxBody = 1024 * 1024;

    // `request` is the connection's request; parser.data points at this record.
    explicit HttpParser(HttpReqMessage* request);

    // Feeds `len` bytes (0: the input ended). Parsing stops at the end of the
    // first complete request, or once the request is refused; later bytes are
    // never looked at, so that they cannot touch the finished request.
    void execute(const char* data, size_t len);
    // http-parser cannot complete the request: malformed input, end of input
    // or a failed callback. Its code and texts tell why.
    bool failed() const { return !complete && HTTP_PARSER_ERRNO(&parser) != HPE_OK; }

    // Why a request is refused: the status answered and what the log says.
    struct Refusal {
        int status = 0;  // 0: not refused (yet)
        const char* name = "";
        const char* description = "";
    };
    // 400 for malformed input, 413 for a body over kMaxBody, 414 for a target
    // over RequestLineCheck::kMaxTarget, 431 for a header block over
    // http-parser's limit, 501 for an unknown method on a well-formed line,
    // 505 for another major version. Status 0 while the request may still
    // come whole, and while the line of an unknown method has still to end.
    // An end of input is not judged here.
    Refusal refusal() const;

    http_parser parser;
    HttpReqMessage* request;
    RequestLineCheck line;
    bool complete = false;      // set by onMessageComplete
    bool error = false;         // set by the server loop when it refused the input
    bool bodyTooLarge = false;  // the body is over kMaxBody: the parser stopped with an error
    bool inValue = false;       // the last data callback delivered header value bytes
    // Set once the head has been parsed: the room the body may take, its
    // announced length or, for a chunked body, kMaxBody; 0 when none follows.
    bool headComplete = false;
    size_t bodyRoom = 0;

    // Process-wide; filled once by initSettings (from http_server_create).
    static http_parser_settings gSettings;
    static void initSettings();

    static int onUrl(http_parser* parser, const char* at, size_t length) noexcept;
    static int onHeaderField(http_parser* parser, const char* at, size_t length) noexcept;
    static int onHeaderValue(http_parser* parser, const char* at, size_t length) noexcept;
    static int onHeadersComplete(http_parser* parser) noexcept;
    static int onBody(http_parser* parser, const char* at, size_t length) noexcept;
    static int onMessageComplete(http_parser* parser) noexcept;
};

// http-parser's method number to the router's method.
HttpMethod httpMethodFromParser(unsigned parserMethod);
