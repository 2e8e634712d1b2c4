// Plain TCP sockets of the HTTP server: one read(2) or send(2) per call, the
// would-block case handed back to the server through wantRead / wantWrite.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_server/http_socket.h"
#include "util/log.h"

namespace vantrel {
namespace http_server {
namespace {

ssize_t failWithLog(const char* operation, int fd, int error) {
    char text[256];
    // GNU strerror_r may return a static text instead of filling `text`.
    const char* message = strerror_r(error, text, sizeof text);
    VTL_ERROR("socket %s error. socket: %d error: %s\n", operation, fd, message);
    return kSocketError;
}

class DefaultClientSocket : public IClientSocket {
public:
    DefaultClientSocket(int fd, std::function<void()> wantRead, std::function<void()> wantWrite)
        : IClientSocket(fd, std::move(wantRead), std::move(wantWrite)) {}

    ssize_t read(void* buf, size_t len) override {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wantRead();
            return kSocketWouldBlock;
        }
        return failWithLog("read", fd, errno);
    }

    // MSG_NOSIGNAL: a peer that has gone away gives EPIPE here instead of a
    // SIGPIPE that would kill the host process.
    ssize_t write(const void* buf, size_t len) override {
        ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wantWrite();
            return kSocketWouldBlock;
        }
        return failWithLog("write", fd, errno);
    }
};

class DefaultServerSocket : public IServerSocket {
public:
    explicit DefaultServerSocket(int fd) : fd(fd) {}

    IClientSocket* createClient(int clientFd, std::function<void()> wantRead,
                                std::function<void()> wantWrite) override {
        return new DefaultClientSocket(clientFd, std::move(wantRead), std::move(wantWrite));
    }

    void replaceSslCtxCertKey(const char*, const char*, const char*) override {}

    int fd;  // listening socket, not owned
};

}  // namespace

IServerSocket* createDefaultServerSocket(int fd) { return new DefaultServerSocket(fd); }

}  // namespace http_server
}  // namespace vantrel
