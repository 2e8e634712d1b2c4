/*
 * Finds the head of a raw answer by text search, checks its length line with gtest expectations,
 * and cuts that line out.
 */
#include "support/content_length.h"

#include <gtest/gtest.h>

namespace vantrel_test {

std::string withoutContentLength(const std::string& raw) {
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return raw;
    // The last header's CRLF is kept, so a length line in last place still has an end to find.
    const std::string head = raw.substr(0, headEnd + 2);
    const size_t bodyLength = raw.size() - headEnd - 4;
    const std::string name = "\r\nContent-Length: ";
    const size_t line = head.find(name);
    if (line == std::string::npos) {
        EXPECT_EQ(0u, bodyLength) << "a body without Content-Length after:\n" << head;
        return raw;
    }
    const size_t valueStart = line + name.size();
    const size_t lineEnd = head.find("\r\n", valueStart);
    EXPECT_EQ(std::to_string(bodyLength), head.substr(valueStart, lineEnd - valueStart)) << head;
    EXPECT_EQ(std::string::npos, head.find(name, lineEnd)) << "two Content-Length lines:\n" << head;
    // The cut starts at the CRLF before the name and ends before the one after the value, leaving
    // one break between neighbours.
    return raw.substr(0, line) + raw.substr(lineEnd);
}

}  // namespace vantrel_test
