// The self-signed certificate and key of the HTTP server, made when the
// configured files are missing. The default paths lie in "/tmp", so every file
// is created afresh with O_EXCL | O_NOFOLLOW: a link planted at the path makes
// the creation fail instead of being written through, and the key is 0600
// whatever the umask.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "features/bcp-003-01/tls_internal.h"
#include "util/log.h"

namespace vantrel {
namespace http_server {
namespace {

constexpr int kKeyBits = 2048;
constexpr int kSerialBits = 128;
constexpr long kValiditySeconds = 31536000;  // 365 days
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kCertMode = 0644;

using BnPtr = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using KeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;

KeyPtr generateKey() {
    BnPtr exponent(BN_new());
    if (!exponent || BN_set_word(exponent.get(), RSA_F4) != 1) {
        logOpenSslErrors();
        VTL_ERROR("Error BN_set_word\n");
        return nullptr;
    }
    KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &key) <= 0) {
        logOpenSslErrors();
        VTL_ERROR("Error RSA_generate_key_ex\n");
        return nullptr;
    }
    return KeyPtr(key);
}

bool addNameEntry(X509_NAME* name, const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1,
                                      -1, 0) == 1;
}

// A random positive serial of kSerialBits bits (the top one set): issuer and
// serial name one certificate, and every certificate made here has the same
// issuer.
bool setRandomSerial(X509* cert) {
    BnPtr serial(BN_new());
    return serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// X.509 version 1 (no version set, no extensions), a random serial, valid
// from now for 365 days, subject and issuer C=US, O=Vantrel, CN=localhost,
// signed with its own key over SHA-1.
CertPtr buildCertificate(EVP_PKEY* key) {
    CertPtr cert(X509_new());
    X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    bool ok = name && setRandomSerial(cert.get()) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) &&
              X509_set_pubkey(cert.get(), key) == 1 && addNameEntry(name, "C", "US") &&
              addNameEntry(name, "O", "Vantrel") && addNameEntry(name, "CN", "localhost") &&
              X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key, EVP_sha1()) > 0;
    if (ok) return cert;
    logOpenSslErrors();
    VTL_ERROR("Error building HTTP server certificate\n");
    return nullptr;
}

// Writes `path` as a new file. A regular file already there is replaced; a
// link or anything else is left alone and the write fails. A file that cannot
// be written whole is removed again. A secret gets exactly `mode`; otherwise
// the umask may narrow it.
template <typename Writer>
bool writeNewFile(const char* path, const char* what, mode_t mode, bool secret, Writer write) {
    struct stat existing;
    if (lstat(path, &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            VTL_ERROR("Unable to create %s file %s: %s\n", what, path, "not a regular file");
            return false;
        }
        if (unlink(path) != 0 && errno != ENOENT) {
            char text[256];
            VTL_ERROR("Unable to create %s file %s: %s\n", what, path, strerror_r(errno, text, sizeof text));
            return false;
        }
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        char text[256];
        VTL_ERROR("Unable to create %s file %s: %s\n", what, path, strerror_r(errno, text, sizeof text));
        return false;
    }
    bool ok = !secret || fchmod(fd, mode) == 0;
    BIO* out = ok ? BIO_new_fd(fd, BIO_NOCLOSE) : nullptr;
    ok = out && write(out) == 1 && BIO_flush(out) == 1;
    BIO_free(out);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        logOpenSslErrors();
        VTL_ERROR("Unable to write %s file %s\n", what, path);
        unlink(path);
    }
    return ok;
}

}  // namespace

bool create_cert(const char* certFile, const char* keyFile) {
    if (access(certFile, F_OK) == 0 && access(keyFile, F_OK) == 0) {
        VTL_TRACE("HTTP server certificate and key already present\n");
        return true;
    }
    KeyPtr key = generateKey();
    if (!key) return false;
    CertPtr cert = buildCertificate(key.get());
    if (!cert) return false;
    if (!writeNewFile(keyFile, "private key", kKeyMode, true, [&](BIO* out) {
            return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }))
        return false;
    if (!writeNewFile(certFile, "certificate", kCertMode, false,
                      [&](BIO* out) { return PEM_write_bio_X509(out, cert.get()); }))
        return false;
    VTL_INFO("Creating HTTP server private key at: %s\n", keyFile);
    VTL_INFO("Creating HTTP server certificate at: %s\n", certFile);
    return true;
}

}  // namespace http_server
}  // namespace vantrel
