#include "vantrel/nmos/http_route.h"

#include <strings.h>

#include <charconv>
#include <cstring>

#include "http_server/http_server_internal.h"

HttpResMessage::HttpResMessage() { buf.reserve(kReservedBytes); }

void HttpResMessage::appendToBuf(const char* data, int length) {
    size_t count = length > 0 ? static_cast<size_t>(length) : std::strlen(data);
    buf.insert(buf.end(), data, data + count);
}

void HttpResMessage::appendToBuf(const std::string& text) { buf.insert(buf.end(), text.begin(), text.end()); }

namespace {

// A header line of `name` (any case) among the head's lines from `lines` to `end`.
bool hasHeader(const char* lines, const char* end, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* line = lines; line < end;) {
        if (static_cast<size_t>(end - line) > length && line[length] == ':' && strncasecmp(line, name, length) == 0)
            return true;
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!next) break;
        line = next + 1;
    }
    return false;
}

}  // namespace

void addContentLength(HttpResMessage* response) {
    std::vector<char>& buf = response->buf;
    const char* start = buf.data();
    const char* head = static_cast<const char*>(memmem(start, buf.size(), "\r\n\r\n", 4));
    // Not a response head of HTTP/1.x ("HTTP/1.1 200 ..."), or no body after it.
    if (!head || head - start < 12 || std::memcmp(start, "HTTP/1.", 7) != 0) return;
    const size_t headLength = static_cast<size_t>(head - start) + 4;
    const size_t bodyLength = buf.size() - headLength;
    if (bodyLength == 0) return;
    // No length for a status that has no body, nor beside a length or framing of the handler's own.
    const char status = start[9];
    if (status == '1' || std::memcmp(start + 9, "204", 3) == 0 || std::memcmp(start + 9, "304", 3) == 0) return;
    const char* lines = static_cast<const char*>(std::memchr(start, '\n', headLength)) + 1;
    if (hasHeader(lines, head + 2, "content-length") || hasHeader(lines, head + 2, "transfer-encoding")) return;
    static const char kName[] = "Content-Length: ";
    char line[48];
    std::memcpy(line, kName, sizeof kName - 1);
    char* end = std::to_chars(line + sizeof kName - 1, line + sizeof line - 2, bodyLength).ptr;
    *end++ = '\r';
    *end++ = '\n';
    buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(headLength - 2), line, end);
}
