// The raw response a route handler writes: head and body exactly as they go
// on the wire, but for the one line the server adds: "Content-Length" when the
// answer has a body and its head says neither its length nor its framing. The
// server closes the connection after sending it.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct HttpReqMessage;

struct HttpResMessage {
    HttpResMessage();  // reserves kReservedBytes
    // Appends `length` bytes of `data`; a length of 0 or less appends the
    // NUL-terminated text at `data`. A short buffer grows geometrically, so a
    // response written in many small pieces costs time in proportion to its size.
    void appendToBuf(const char* data, int length);
    void appendToBuf(const std::string& text);  // every byte of `text`

    std::vector<char> buf;  // no terminator

    // Room for a typical JSON page without growing.
    static constexpr size_t kReservedBytes = 9216;
};

// Called on the application loop; the request is read-only by then.
using RouteHandler = std::function<void(HttpReqMessage*, HttpResMessage*)>;
