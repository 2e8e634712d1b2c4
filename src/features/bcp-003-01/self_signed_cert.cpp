// The self-signed certificate and key of the HTTP server, made when the
// configured files are missing, naming the node by every name and address
// clients are given; files that are there are only checked for those names.
// The default paths lie in "/tmp", so every file
// is created afresh with O_EXCL | O_NOFOLLOW: a link planted at the path makes
// the creation fail instead of being written through, and the key is 0600
// whatever the umask.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

// A random positive serial of kSerialBits bits (the top one set): issuer and
// serial name one certificate, and every certificate made here has the same
// issuer.
bool setRandomSerial(X509* cert) {
    BnPtr serial(BN_new());
    return serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// The subject alternative names: DNS names first, then IP addresses, each
// once and in the order given.
struct AltNames {
    std::vector<std::string> dns;
    std::vector<std::string> ip;
};

void addOnce(std::vector<std::string>& list, const std::string& text) {
    if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

bool isIpAddress(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// A host name given as an address is named as one: clients check an address
// against the IP names only.
AltNames altNamesOf(const CertificateIdentity& identity) {
    AltNames names;
    for (const std::string& host : identity.hostNames) addOnce(isIpAddress(host) ? names.ip : names.dns, host);
    addOnce(names.dns, "localhost");
    for (const std::string& address : identity.addresses) addOnce(names.ip, address);
    addOnce(names.ip, "127.0.0.1");
    return names;
}

// Each name is put in as a value of its own, never through OpenSSL's
// extension text, so that no name can add or change another.
bool pushAltName(GENERAL_NAMES* names, int type, const std::string& text) {
    ASN1_STRING* value = nullptr;
    if (type == GEN_DNS) {
        value = ASN1_IA5STRING_new();
        if (value && ASN1_STRING_set(value, text.data(), static_cast<int>(text.size())) != 1) {
            ASN1_STRING_free(value);
            value = nullptr;
        }
    } else {
        value = a2i_IPADDRESS(text.c_str());
        if (!value) {
            VTL_WARN("Address %s left out of the HTTP server certificate: not an IP address\n", text.c_str());
            return true;
        }
    }
    GENERAL_NAME* name = value ? GENERAL_NAME_new() : nullptr;
    if (!name) {
        ASN1_STRING_free(value);
        return false;
    }
    GENERAL_NAME_set0_value(name, type, value);
    if (sk_GENERAL_NAME_push(names, name) > 0) return true;
    GENERAL_NAME_free(name);
    return false;
}

bool addAltNames(X509* cert, const CertificateIdentity& identity) {
    const AltNames wanted = altNamesOf(identity);
    std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>> names(sk_GENERAL_NAME_new_null());
    if (!names) return false;
    for (const std::string& host : wanted.dns)
        if (!pushAltName(names.get(), GEN_DNS, host)) return false;
    for (const std::string& address : wanted.ip)
        if (!pushAltName(names.get(), GEN_IPADD, address)) return false;
    return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// An end-entity certificate that clients take directly as its own trust
// anchor: not a CA (a CA certificate would be trusted to issue others, and
// some clients refuse one as a server's own), a key that only signs (every
// listed suite is ephemeral (EC)DH), for TLS servers only. The key
// identifiers let a client that trusts several such certificates at once pick
// the right one.
bool addExtensions(X509* cert, const CertificateIdentity& identity) {
    const struct {
        int nid;
        const char* value;
    } fixed[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},  // from the subject key identifier above
    };
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& entry : fixed) {
        X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &ctx, entry.nid, entry.value);
        bool added = extension && X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        if (!added) return false;
    }
    return addAltNames(cert, identity);
}

// X.509 v3, a random serial, valid from now for 365 days, subject and issuer
// C=US, O=Vantrel, OU=the identity's unit, CN=localhost, the extensions
// above, signed with its own key over SHA-256.
CertPtr buildCertificate(EVP_PKEY* key, const CertificateIdentity& identity) {
    CertPtr cert(X509_new());
    X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    bool ok = name && X509_set_version(cert.get(), X509_VERSION_3) == 1 && setRandomSerial(cert.get()) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) &&
              X509_set_pubkey(cert.get(), key) == 1 && addNameEntry(name, "C", "US") &&
              addNameEntry(name, "O", "Vantrel") && addNameEntry(name, "OU", identity.unit.c_str()) &&
              addNameEntry(name, "CN", "localhost") && X509_set_issuer_name(cert.get(), name) == 1 &&
              addExtensions(cert.get(), identity) && X509_sign(cert.get(), key, EVP_sha256()) > 0;
    if (ok) return cert;
    logOpenSslErrors();
    VTL_ERROR("Error building HTTP server certificate\n");
    return nullptr;
}

// The files belong to the device maker once they exist: a certificate that
// does not name a host name clients are given is only reported. Names are
// matched as a client does (subject alternative names only, wildcards
// included). A certificate that cannot be read is left to the loading, which
// reports it.
void reportMissingHostNames(const char* certFile, const std::vector<std::string>& hostNames) {
    std::unique_ptr<BIO, Freer<BIO_free>> in(BIO_new_file(certFile, "r"));
    CertPtr cert(in ? PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (!cert) {
        ERR_clear_error();
        return;
    }
    std::vector<std::string> missing;
    for (const std::string& host : hostNames) {
        if (host.empty()) continue;
        const int named = isIpAddress(host) ? X509_check_ip_asc(cert.get(), host.c_str(), 0)
                                            : X509_check_host(cert.get(), host.data(), host.size(),
                                                              X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
        if (named != 1) addOnce(missing, host);
    }
    if (missing.empty()) return;
    std::string list;
    for (const std::string& host : missing) list += (list.empty() ? "" : ", ") + host;
    VTL_WARN("HTTP server certificate %s does not name %s; it is kept as it is\n", certFile, list.c_str());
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

bool create_cert(const char* certFile, const char* keyFile, const CertificateIdentity& identity) {
    if (access(certFile, F_OK) == 0 && access(keyFile, F_OK) == 0) {
        VTL_TRACE("HTTP server certificate and key already present\n");
        reportMissingHostNames(certFile, identity.hostNames);
        return true;
    }
    KeyPtr key = generateKey();
    if (!key) return false;
    CertPtr cert = buildCertificate(key.get(), identity);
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
