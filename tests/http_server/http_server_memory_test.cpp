// A live server that cannot have the memory a request's body asks for: the
// request fails, the server goes on. This program's operator new refuses
// large blocks while a test asks it to.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "http_headers/http_headers.h"
#include "http_server/http_server.h"
#include "http_test_server.h"

namespace {

std::atomic<size_t> gRefusedFrom{0};  // 0: every size is served

void* allocate(size_t size) {
    const size_t refusedFrom = gRefusedFrom;
    if (refusedFrom != 0 && size >= refusedFrom) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

// Blocks the C++ runtime made before this program's operator new took over
// reach it here, and the other way round: both are malloc's.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace http_server_test {
namespace {

void answerOk(HttpReqMessage*, HttpResMessage* response) {
    response->appendToBuf(header, 0);
    response->appendToBuf("ok", 0);
}

class HttpMemory : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        startServer([](HttpServer* s) {
            http_server_add_route(s, HttpMethod::GET, "/ok", answerOk);
            http_server_add_route(s, HttpMethod::POST, "/ok", answerOk);
        });
    }
    void TearDown() override {
        gRefusedFrom = 0;
        HttpServerTest::TearDown();
    }
};

// The announced body's room cannot be had at once, nor (as it grows) later:
// the request is refused and the next one is served.
TEST_F(HttpMemory, ABodyWhoseRoomCannotBeHadFailsItsRequestAlone) {
    const std::string body(900 * 1024, 'b');
    const std::string request =
        "POST /ok HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    gRefusedFrom = 512 * 1024;
    const int fd = connectClient(port());
    sendAll(fd, request);
    const Received refused = readUntilClosed(fd, 10000);
    close(fd);
    gRefusedFrom = 0;
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(std::string::npos, refused.bytes.find("ok")) << refused.bytes;
    EXPECT_EQ(std::string(header) + "ok", exchange(port(), "GET /ok HTTP/1.1\r\n\r\n"));
}

}  // namespace
}  // namespace http_server_test
