// The server adds "Content-Length" to every answer that has a body. Tests that
// compare answers byte for byte check that line and then compare the rest,
// the head as the handler wrote it.
#pragma once

#include <string>

namespace vantrel_test {

// `raw` (a whole answer, head and body) without its Content-Length line. The
// test fails when an answer with a body has no such line, when its value is
// not the body's length, or when an answer without a body has one.
std::string withoutContentLength(const std::string& raw);

}  // namespace vantrel_test
