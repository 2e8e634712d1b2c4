// The server reaches its connections only through these interfaces, so that
// plain TCP and TLS sockets are interchangeable. All calls run on the server
// thread.
#pragma once

#include <sys/types.h>

#include <functional>

struct HttpServerConfig;

namespace vantrel {
namespace http_server {

// Results of IClientSocket::read and IClientSocket::write besides a byte count.
constexpr ssize_t kSocketWouldBlock = -1;  // the socket has called wantRead / wantWrite
constexpr ssize_t kSocketError = -2;       // the socket has logged the cause

class IClientSocket {
public:
    virtual ~IClientSocket() = default;
    // Byte count (0 from read: end of input), kSocketWouldBlock or kSocketError.
    virtual ssize_t read(void* buf, size_t len) = 0;
    virtual ssize_t write(const void* buf, size_t len) = 0;

    int fd = -1;                      // not owned: the server closes it
    std::function<void()> wantRead;   // arms the connection's read event
    std::function<void()> wantWrite;  // arms the connection's write event

protected:
    IClientSocket(int fd, std::function<void()> wantRead, std::function<void()> wantWrite)
        : fd(fd), wantRead(std::move(wantRead)), wantWrite(std::move(wantWrite)) {}
};

class IServerSocket {
public:
    virtual ~IServerSocket() = default;
    // A socket object for an accepted connection; null when it cannot be served.
    virtual IClientSocket* createClient(int fd, std::function<void()> wantRead, std::function<void()> wantWrite) = 0;
    // Replaces the TLS certificate and key at run time (nothing for plain TCP).
    virtual void replaceSslCtxCertKey(const char* certFile, const char* keyFile, const char* keyType) = 0;
};

// Plain TCP; never returns null from createClient. Does not own `fd`.
IServerSocket* createDefaultServerSocket(int fd);

// TLS 1.2 (AMWA BCP-003-01, features/bcp-003-01/http_server_openssl.cpp) on
// the listening descriptor `fd` (not owned), with both certificate and key
// pairs of `config` loaded into one context; a pair whose two files are not
// both there is first made anew as a self-signed one. Null after logging when
// the context cannot be set up. Only for a secure configuration.
IServerSocket* createOpenSslServerSocket(const HttpServerConfig& config, int fd);

}  // namespace http_server
}  // namespace vantrel
