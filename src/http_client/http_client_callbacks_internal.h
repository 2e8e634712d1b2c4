// libcurl callbacks of the HTTP client.
#pragma once

#include <cstddef>
#include <cstdint>

// A response body being received: malloc'd, always NUL-terminated, `size`
// bytes without the NUL, never more than `limit`.
struct ResponseBuffer {
    char* data;
    size_t size;
    size_t limit = SIZE_MAX;
};

// Write callback that consumes every byte and keeps none.
size_t DiscardWriteCallback(char* data, size_t size, size_t count, void* unused);
// Write callback appending to the ResponseBuffer given as `buffer`; reports 0
// bytes (aborting the transfer) when the buffer cannot grow or the body would
// pass its limit.
size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* buffer);
// Header callback: stores a positive "Retry-After:" seconds value into the int
// given as `retryAfter`; other values and other lines leave it unchanged.
size_t RetryAfterHeaderCallback(char* line, size_t size, size_t count, void* retryAfter);
