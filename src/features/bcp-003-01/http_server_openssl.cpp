// TLS sockets of the HTTP server: one TLS 1.2 context with the BCP-003-01
// cipher list and two certificate and key pairs; a connection object per
// accepted connection, put in accept state so that the handshake runs inside
// its first reads and writes.
//
// OpenSSL 3 sets itself up on first use, thread safety included, and releases
// its process-wide tables at exit; nothing here does either by hand (doing so
// would also pull the tables from under libcurl's TLS).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "features/bcp-003-01/http_server_openssl.h"
#include "features/bcp-003-01/tls_internal.h"
#include "http_server/http_server.h"
#include "util/log.h"

namespace vantrel {
namespace http_server {

void logOpenSslErrors() { ERR_print_errors_fp(stderr); }

// Encrypted keys are refused rather than asked for on a terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

namespace {

// In the server's order of preference: every AES-GCM suite before every CBC
// one, and in each of the two ECDHE-ECDSA before ECDHE-RSA before DHE-RSA.
const char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-RSA-AES256-SHA384:DHE-RSA-AES128-SHA256:DHE-RSA-AES256-SHA256";

using CtxPtr = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;

// How the key of a pair is taken: any private key (so an ECDSA one), or only an RSA key.
enum class KeyKind { Any, Rsa };

int clampLength(size_t len) { return len > INT_MAX ? INT_MAX : static_cast<int>(len); }

KeyPtr readPrivateKey(const char* keyFile, KeyKind kind) {
    BioPtr in(BIO_new_file(keyFile, "r"));
    KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (key && kind == KeyKind::Rsa && !EVP_PKEY_is_a(key.get(), "RSA")) {
        VTL_ERROR("Key file %s holds no RSA key\n", keyFile);
        return nullptr;
    }
    return key;
}

class OpenSslClientSocket : public IClientSocket {
public:
    OpenSslClientSocket(int fd, std::function<void()> wantRead, std::function<void()> wantWrite)
        : IClientSocket(fd, std::move(wantRead), std::move(wantWrite)) {}

    // No close alert: the server shuts the connection down itself.
    ~OpenSslClientSocket() override { SSL_free(ssl); }

    // A TLS read never gives 0: a closed connection is an error.
    ssize_t read(void* buf, size_t len) override {
        // A stale entry of another connection would turn a would-block into an error.
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl, buf, clampLength(len));
        return n > 0 ? n : failed("read", n);
    }

    // 0 is handed back unchanged: the server takes it, with bytes left, as an error.
    ssize_t write(const void* buf, size_t len) override {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl, buf, clampLength(len));
        return n >= 0 ? n : failed("write", n);
    }

    SSL* ssl = nullptr;  // owned

private:
    // Waits for what TLS needs next (input, or room to write: a handshake may
    // write during a read, a renegotiation read during a write); the server
    // goes on by its own state whichever event fires.
    ssize_t failed(const char* operation, int n) {
        int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ) {
            wantRead();
            return kSocketWouldBlock;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            wantWrite();
            return kSocketWouldBlock;
        }
        int systemError = errno;
        char text[256];
        VTL_ERROR("SSL %s error. socket: %d n: %d error: %d string: %s\n", operation, fd, n, error,
                  failureReason(error, systemError, text, sizeof text));
        ERR_clear_error();
        return kSocketError;
    }

    // Why the operation failed: OpenSSL's first queued reason; without one,
    // the system error or the kind of failure.
    static const char* failureReason(int error, int systemError, char* text, size_t size) {
        if (unsigned long queued = ERR_peek_error()) {
            ERR_error_string_n(queued, text, size);
            return text;
        }
        if (error == SSL_ERROR_ZERO_RETURN) return "the peer closed the TLS connection";
        if (error == SSL_ERROR_SYSCALL && systemError != 0) return strerror_r(systemError, text, size);
        if (error == SSL_ERROR_SYSCALL) return "the connection ended without a TLS close";
        return "no reason given";
    }
};

class OpenSslServerSocket : public IServerSocket {
public:
    explicit OpenSslServerSocket(int fd) : fd(fd) {}
    ~OpenSslServerSocket() override { SSL_CTX_free(ctx); }

    IClientSocket* createClient(int clientFd, std::function<void()> wantRead,
                                std::function<void()> wantWrite) override {
        auto socket = std::make_unique<OpenSslClientSocket>(clientFd, std::move(wantRead), std::move(wantWrite));
        ERR_clear_error();
        {
            std::lock_guard<std::mutex> lock(ctxMutex);
            socket->ssl = SSL_new(ctx);
        }
        if (!socket->ssl) {
            logOpenSslErrors();
            VTL_ERROR("Error creating ssl object %d\n", clientFd);
            return nullptr;
        }
        if (SSL_set_fd(socket->ssl, clientFd) != 1) {
            logOpenSslErrors();
            VTL_ERROR("Error setting up SSL fd %d\n", clientFd);
            return nullptr;
        }
        SSL_set_accept_state(socket->ssl);
        return socket.release();
    }

    void replaceSslCtxCertKey(const char* certFile, const char* keyFile, const char* keyType) override {
        if (!keyType || !certFile || !keyFile) {
            VTL_ERROR("Invalid arguments\n");
            return;
        }
        KeyKind kind;
        if (strcmp(keyType, "ECDSA") == 0) {
            kind = KeyKind::Any;
        } else if (strcmp(keyType, "RSA") == 0) {
            kind = KeyKind::Rsa;
        } else {
            // A certificate without its key would be worse than the old pair.
            VTL_ERROR("Unknown key type %s: certificate and key not replaced\n", keyType);
            return;
        }
        if (loadPair(certFile, keyFile, kind)) VTL_INFO("Replaced SSL ctx's Certificate and Key\n");
    }

    // Reads the pair into a context of its own and checks it there; only a
    // whole, matching pair then goes into `ctx`, in one step under ctxMutex
    // (into the slot of its key type, replacing what was there). Logs why not.
    bool loadPair(const char* certFile, const char* keyFile, KeyKind kind) {
        ERR_clear_error();
        CtxPtr scratch(SSL_CTX_new(TLS_server_method()));
        if (!scratch || SSL_CTX_use_certificate_chain_file(scratch.get(), certFile) != 1) {
            logOpenSslErrors();
            VTL_ERROR("Error creating certificate file %s\n", certFile);
            return false;
        }
        KeyPtr key = readPrivateKey(keyFile, kind);
        if (!key) {
            logOpenSslErrors();
            VTL_ERROR("Error creating creating key file %s\n", keyFile);
            return false;
        }
        X509* leaf = SSL_CTX_get0_certificate(scratch.get());
        if (X509_check_private_key(leaf, key.get()) != 1 || SSL_CTX_use_PrivateKey(scratch.get(), key.get()) != 1 ||
            SSL_CTX_check_private_key(scratch.get()) != 1) {
            logOpenSslErrors();
            VTL_ERROR("Certificate %s and key %s are not a pair\n", certFile, keyFile);
            VTL_ERROR("Error creating creating key file %s\n", keyFile);
            return false;
        }
        STACK_OF(X509)* chain = nullptr;
        SSL_CTX_get0_chain_certs(scratch.get(), &chain);
        bool installed;
        {
            std::lock_guard<std::mutex> lock(ctxMutex);
            installed = SSL_CTX_use_cert_and_key(ctx, leaf, key.get(), chain, 1) == 1;
        }
        if (!installed) {
            logOpenSslErrors();
            VTL_ERROR("Error creating certificate file %s\n", certFile);
        }
        return installed;
    }

    int fd;                  // listening socket, not owned
    SSL_CTX* ctx = nullptr;  // owned
    // Guards the certificates and keys of ctx: replaced on any thread, copied
    // into every new connection object on the server thread.
    std::mutex ctxMutex;
};

}  // namespace

IServerSocket* createOpenSslServerSocket(const HttpServerConfig& config, int fd) {
    std::unique_ptr<OpenSslServerSocket> socket(new (std::nothrow) OpenSslServerSocket(fd));
    if (!socket) return nullptr;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    socket->ctx = SSL_CTX_new(TLS_server_method());
    if (!socket->ctx || SSL_CTX_set_min_proto_version(socket->ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(socket->ctx, TLS1_2_VERSION) != 1) {
        VTL_ERROR("Unable to create SSL context\n");
        logOpenSslErrors();
        VTL_ERROR("Error creating SSL context for HTTP server\n");
        return nullptr;
    }
    SSL_CTX* ctx = socket->ctx;
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
        logOpenSslErrors();
        VTL_ERROR("Error configuring SSL context\n");
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // ECDH curves are always chosen automatically (OpenSSL 1.1 and later).

    if (!config.certFile || !config.keyFile || !config.rsaCertFile || !config.rsaKeyFile) {
        VTL_ERROR("No certificate and key files configured\n");
        VTL_ERROR("Error configuring SSL context\n");
        return nullptr;
    }
    // Both pairs are made first; a pair that could not be made then fails to load.
    // Each certificate's subject names the setting of its file.
    create_cert(config.certFile, config.keyFile,
                {"cert_file", config.certificateHostNames, config.certificateAddresses});
    create_cert(config.rsaCertFile, config.rsaKeyFile,
                {"rsa_cert_file", config.certificateHostNames, config.certificateAddresses});
    if (!socket->loadPair(config.certFile, config.keyFile, KeyKind::Any) ||
        !socket->loadPair(config.rsaCertFile, config.rsaKeyFile, KeyKind::Rsa)) {
        VTL_ERROR("Error configuring SSL context\n");
        return nullptr;
    }
    return socket.release();
}

void replaceCtxCertKey(IServerSocket* socket, const char* certFile, const char* keyFile, const char* keyType) {
    if (!socket || !certFile || !keyFile) {
        VTL_ERROR("Invalid argument to replaceCtxCertKey()\n");
        return;
    }
    VTL_INFO("Replacing ssl CTX certificate and private key with %s and %s of type %s\n", certFile, keyFile,
             keyType ? keyType : "(none)");
    socket->replaceSslCtxCertKey(certFile, keyFile, keyType);
}

}  // namespace http_server
}  // namespace vantrel
