/*
 * Builds a response by adding bytes at the end of one buffer, so callers must append the head
 * before the body.
 */
#include "http_server/http_response.h"

#include <cstring>

HttpResMessage::HttpResMessage() { buf.reserve(kReservedBytes); }

void HttpResMessage::appendToBuf(const char* data, int length) {
    size_t count = length > 0 ? static_cast<size_t>(length) : std::strlen(data);
    buf.insert(buf.end(), data, data + count);
}

void HttpResMessage::appendToBuf(const std::string& text) { buf.insert(buf.end(), text.begin(), text.end()); }
