// Request parsing with http-parser: the callbacks collect the target, the
// headers and the body of one request into its HttpReqMessage. The parser is
// paused at the end of the first request, which ends the connection's input.
#include <algorithm>
#include <climits>
#include <new>

#include "http_parser/http_request_parser_internal.h"
#include "util/log.h"

http_parser_settings HttpParser::gSettings;

namespace {

// Indexed by http-parser's method number (DELETE 0 ... PATCH 28).
const HttpMethod kMethodByParserNumber[] = {
    HttpMethod::DELETE,  HttpMethod::GET,   HttpMethod::OTHER, HttpMethod::POST,  HttpMethod::PUT,   HttpMethod::OTHER,
    HttpMethod::OPTIONS, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER,
    HttpMethod::OTHER,   HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER,
    HttpMethod::OTHER,   HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER,
    HttpMethod::OTHER,   HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::OTHER, HttpMethod::PATCH,
};
static_assert(sizeof kMethodByParserNumber / sizeof kMethodByParserNumber[0] == 29, "one entry per method up to PATCH");

HttpParser* self(http_parser* parser) { return static_cast<HttpParser*>(parser->data); }

void storeHeader(HttpReqMessage* request) {
    if (!request->headerValue.empty()) request->headers[request->headerField] = request->headerValue;
    request->headerField.clear();
    request->headerValue.clear();
}

// A callback result that stops the parser with an error: any non-zero one for
// the data callbacks, but for headers-complete only one other than 0, 1 and 2.
constexpr int kStopParsing = -1;

// An allocation failure while collecting fails this request instead of
// unwinding through http-parser.
template <typename Collect>
int guarded(Collect collect) noexcept {
    try {
        collect();
        return 0;
    } catch (const std::bad_alloc&) {
        VTL_ERROR("Out of memory while parsing HTTP request\n");
        return kStopParsing;
    }
}

}  // namespace

HttpMethod httpMethodFromParser(unsigned parserMethod) {
    constexpr unsigned count = sizeof kMethodByParserNumber / sizeof kMethodByParserNumber[0];
    return parserMethod < count ? kMethodByParserNumber[parserMethod] : HttpMethod::OTHER;
}

HttpParser::HttpParser(HttpReqMessage* request) : request(request) {
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = this;
}

void HttpParser::execute(const char* data, size_t len) {
    if (complete) return;
    // The line is judged first, so that http-parser never completes a
    // request whose line is refused (it would take "GET /" as HTTP/0.9).
    if (line.verdict() == RequestLineCheck::Verdict::Pending && len > 0) line.feed(data, len);
    if (refusal().status != 0 || failed()) return;
    http_parser_execute(&parser, &gSettings, data, len);
}

HttpParser::Refusal HttpParser::refusal() const {
    switch (line.verdict()) {
        case RequestLineCheck::Verdict::Malformed:
            return {400, "REQUEST_LINE_MALFORMED", "request line is not method, target and HTTP version"};
        case RequestLineCheck::Verdict::TargetTooLong:
            return {414, "TARGET_TOO_LONG", "request target over 8192 bytes"};
        case RequestLineCheck::Verdict::OtherVersion:
            return {505, "HTTP_VERSION_NOT_SUPPORTED", "request of another major HTTP version"};
        case RequestLineCheck::Verdict::Pending:
        case RequestLineCheck::Verdict::Fine:
            break;
    }
    if (bodyTooLarge) return {413, "BODY_TOO_LARGE", "request body over 1048576 bytes"};
    if (!failed()) return {};
    http_errno code = HTTP_PARSER_ERRNO(&parser);
    Refusal refused{400, http_errno_name(code), http_errno_description(code)};
    if (code == HPE_INVALID_METHOD) {
        // Unknown, or no method at all: the rest of the line tells which.
        if (line.verdict() == RequestLineCheck::Verdict::Pending) return {};
        refused.status = 501;
    } else if (code == HPE_HEADER_OVERFLOW) {
        refused.status = 431;
    }
    return refused;
}

void HttpParser::initSettings() {
    http_parser_settings_init(&gSettings);
    gSettings.on_url = onUrl;
    gSettings.on_header_field = onHeaderField;
    gSettings.on_header_value = onHeaderValue;
    gSettings.on_headers_complete = onHeadersComplete;
    gSettings.on_body = onBody;
    gSettings.on_message_complete = onMessageComplete;
}

int HttpParser::onUrl(http_parser* parser, const char* at, size_t length) noexcept {
    VTL_TRACE("url %zu bytes\n", length);
    return guarded([&] { self(parser)->request->urlStr.append(at, length); });
}

int HttpParser::onHeaderField(http_parser* parser, const char* at, size_t length) noexcept {
    HttpParser* p = self(parser);
    return guarded([&] {
        if (p->inValue) storeHeader(p->request);
        p->inValue = false;
        p->request->headerField.append(at, length);
    });
}

int HttpParser::onHeaderValue(http_parser* parser, const char* at, size_t length) noexcept {
    HttpParser* p = self(parser);
    p->inValue = true;
    return guarded([&] { p->request->headerValue.append(at, length); });
}

int HttpParser::onHeadersComplete(http_parser* parser) noexcept {
    VTL_TRACE("headers complete\n");
    HttpParser* p = self(parser);
    p->inValue = false;
    // Without a Content-Length http-parser holds ULLONG_MAX here; a chunked
    // body is measured as it arrives.
    const bool chunked = parser->flags & F_CHUNKED;
    const bool announced = !chunked && parser->content_length != ULLONG_MAX;
    if (announced && parser->content_length > kMaxBody) {
        p->bodyTooLarge = true;
        return kStopParsing;
    }
    p->headComplete = true;
    p->bodyRoom = chunked ? kMaxBody : announced ? static_cast<size_t>(parser->content_length) : 0;
    return guarded([&] { storeHeader(p->request); });
}

int HttpParser::onBody(http_parser* parser, const char* at, size_t length) noexcept {
    VTL_TRACE("body %zu bytes\n", length);
    HttpParser* p = self(parser);
    if (length > kMaxBody - p->request->bodyStr.size()) {
        p->bodyTooLarge = true;
        return kStopParsing;
    }
    return guarded([&] {
        // Doubling, but never past the cap: a body's room stays within what it may hold.
        std::string& body = p->request->bodyStr;
        if (body.size() + length > body.capacity())
            body.reserve(std::min(kMaxBody, std::max(body.size() + length, 2 * body.capacity())));
        body.append(at, length);
    });
}

int HttpParser::onMessageComplete(http_parser* parser) noexcept {
    VTL_TRACE("message complete\n");
    HttpParser* p = self(parser);
    HttpReqMessage* request = p->request;
    p->complete = true;
    request->method = httpMethodFromParser(parser->method);
    request->url = request->urlStr.c_str();
    request->body = request->bodyStr.c_str();
    // Nothing after this request may reach it: a pipelined second request
    // would append to urlStr and bodyStr and leave url and body dangling.
    http_parser_pause(parser, 1);
    return 0;
}
