// The client's connect and total time-outs (each case waits several seconds).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_client/http_client.h"
#include "local_http_server.h"

namespace http_client_test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A loopback listener that never completes another handshake: its accept
// queue (backlog 0) holds one connection that is never accepted, so the kernel
// drops every further SYN.
class FullBacklogListener {
public:
    FullBacklogListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), length));
        EXPECT_EQ(0, listen(listener_, 0));
        EXPECT_EQ(0, getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length));
        port_ = ntohs(address.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(filler_, reinterpret_cast<sockaddr*>(&address), length));
    }
    ~FullBacklogListener() {
        close(filler_);
        close(listener_);
    }

    // Waits until the filler connection sits in the accept queue.
    bool full() const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            tcp_info info{};
            socklen_t length = sizeof info;
            // On a listener, tcpi_unacked is the accept queue's length.
            if (getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked >= 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

class HttpClientTimeoutTest : public LoopbackTest {
protected:
    ClientPtr client = makeClient();
};

TEST_F(HttpClientTimeoutTest, ConnectingGivesUpAfterThreeSeconds) {
    FullBacklogListener listener;
    ASSERT_TRUE(listener.full());
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    Clock::time_point start = Clock::now();
    EXPECT_EQ(nullptr, Body(http_client_get(client.get(), url.c_str(), "text")));
    double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.5);
    EXPECT_LE(elapsed, 4.0);
}

TEST_F(HttpClientTimeoutTest, ASilentServerIsGivenUpAfterFiveSeconds) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start());
    Clock::time_point start = Clock::now();
    long code = -1;
    EXPECT_FALSE(http_client_post(client.get(), server.url("/silent").c_str(), "application/json", nullptr, nullptr,
                                  "{}", nullptr, &code));
    double elapsed = secondsSince(start);
    EXPECT_EQ(0, code);
    EXPECT_GE(elapsed, 4.5);
    EXPECT_LE(elapsed, 6.0);
}

}  // namespace
}  // namespace http_client_test
