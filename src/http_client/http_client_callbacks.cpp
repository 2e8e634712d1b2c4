/*
 * Receives response data from libcurl: bodies are dropped or gathered in a growing buffer, and
 * headers are searched for a retry delay. Returning the full byte count lets the transfer go on;
 * the 0 returned for an oversized body or failed allocation makes libcurl abort it.
 */
#include "http_client/http_client_callbacks_internal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/log.h"

size_t DiscardWriteCallback(char*, size_t size, size_t count, void*) { return size * count; }

size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* buffer) {
    size_t bytes = size * count;
    auto* response = static_cast<ResponseBuffer*>(buffer);
    // Subtracting avoids the overflow that size + bytes could cause; size never exceeds limit.
    if (bytes > response->limit - response->size) {
        VTL_ERROR("response body larger than %zu bytes: transfer stopped\n", response->limit);
        return 0;
    }
    // The extra byte holds the NUL. If realloc fails, the old block stays in the buffer for its
    // owner to free.
    char* grown = static_cast<char*>(realloc(response->data, response->size + bytes + 1));
    if (!grown) {
        VTL_LOG(0, "not enough memory (realloc returned NULL)\n");
        return 0;
    }
    response->data = grown;
    std::memcpy(response->data + response->size, data, bytes);
    response->size += bytes;
    response->data[response->size] = '\0';
    return bytes;
}

size_t RetryAfterHeaderCallback(char* line, size_t size, size_t count, void* retryAfter) {
    size_t bytes = size * count;
    std::string_view text(line, bytes);
    static constexpr std::string_view kName = "Retry-After:";
    size_t found = text.find(kName);
    if (found == std::string_view::npos) return bytes;

    std::string_view value = text.substr(found + kName.size());
    static constexpr std::string_view kBlanks = " \t\r\n";
    size_t first = value.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return bytes;
    value = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);

    int seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // "120" is stored; "120s", a date or 0 leaves the caller's value unchanged.
    if (error == std::errc() && end == value.data() + value.size() && seconds > 0)
        *static_cast<int*>(retryAfter) = seconds;
    return bytes;
}
