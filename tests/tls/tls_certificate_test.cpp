// Certificate and key files of a secure server: the self-signed pair made when
// a file is missing, links planted at the paths, and configured pairs that
// cannot be loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/isolation.h"
#include "tls_test_support.h"

namespace tls_test {
namespace {

using http_server_test::logCount;
using http_server_test::logText;

// Both paths go to the shell unquoted, so they must hold no spaces or shell characters. The
// assertion returns from this helper only: a failed copy marks the test as failed, but the caller
// runs on.
void copyFile(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, std::system(("cp " + from + " " + to).c_str())) << from;
}

// Removes links themselves without following them, so a link planted by one case is gone for the
// next. Pairs from makePair live in /tmp/made and survive.
void clearFiles() { ASSERT_EQ(0, std::system("rm -rf /tmp/tls /tmp/victim && mkdir -p /tmp/tls /tmp/victim")); }

// Passed as the passphrase callback so that an encrypted key fails to load; without it OpenSSL's
// default callback would prompt on the terminal and stall the test.
int refusePassphrase(char*, int, int, void*) { return -1; }

// The certificate and key as created: RSA-2048 (e 65537), X.509 v1 without
// extensions, a random positive serial of 128 bits, valid for 365 days from
// now, C=US O=Vantrel CN=localhost as subject and issuer, signed by its own
// key over SHA-1. Adds the serial's hex text to `serials`.
void expectSelfSignedPair(const PairFiles& pair, std::set<std::string>& serials) {
    SCOPED_TRACE(pair.cert);
    FILE* in = std::fopen(pair.cert.c_str(), "r");
    ASSERT_NE(nullptr, in);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(in, nullptr, nullptr, nullptr), X509_free);
    std::fclose(in);
    ASSERT_TRUE(cert);
    in = std::fopen(pair.key.c_str(), "r");
    ASSERT_NE(nullptr, in);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(in, nullptr, refusePassphrase, nullptr), EVP_PKEY_free);
    std::fclose(in);
    ASSERT_TRUE(key) << "the key is unencrypted PEM";

    // The encoded version counts from zero, so 0 stands for v1.
    EXPECT_EQ(0, X509_get_version(cert.get()));
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr),
                                                       BN_free);
    ASSERT_TRUE(serial);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    // BN_num_bits counts from the highest set bit, so 128 holds only when the top bit is set. A
    // serial starting with hex 7 would give 127 and fail.
    EXPECT_EQ(128, BN_num_bits(serial.get()));
    // The text is allocated by OpenSSL; the set keeps its own copy, so it can be freed right after
    // the insert.
    char* hex = BN_bn2hex(serial.get());
    serials.insert(hex);
    OPENSSL_free(hex);
    EXPECT_EQ(0, X509_get_ext_count(cert.get()));
    char name[256];
    EXPECT_STREQ("/C=US/O=Vantrel/CN=localhost", X509_NAME_oneline(X509_get_subject_name(cert.get()), name, sizeof name));
    EXPECT_STREQ("/C=US/O=Vantrel/CN=localhost", X509_NAME_oneline(X509_get_issuer_name(cert.get()), name, sizeof name));
    EXPECT_EQ(NID_sha1WithRSAEncryption, X509_get_signature_nid(cert.get()));
    int days = -1, seconds = -1;
    // The difference comes split into whole days and leftover seconds, so both must be checked to
    // pin the lifetime to exactly 365 days.
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())));
    EXPECT_EQ(365, days);
    EXPECT_EQ(0, seconds);
    // A null end time means now. A certificate made 3 seconds ago gives 0 days and 3 seconds,
    // while a not-before in the future gives a negative value and fails.
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), nullptr));
    EXPECT_TRUE(days == 0 && seconds >= 0 && seconds < 120) << days << " days " << seconds << " s since not-before";

    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
    EXPECT_TRUE(EVP_PKEY_is_a(publicKey, "RSA"));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(publicKey));
    // Must start as null so that the call below allocates the number, which then has to be freed
    // here.
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(publicKey, "e", &exponent));
    EXPECT_EQ(65537u, BN_get_word(exponent));
    BN_free(exponent);
    // The signature check ties the certificate to its own public key; the next check ties that
    // public key to the private key read from the other file.
    EXPECT_EQ(1, X509_verify(cert.get(), publicKey)) << "self-signed";
    EXPECT_EQ(1, X509_check_private_key(cert.get(), key.get()));
}

TEST_F(TlsServerTest, MissingFilesAreMadeOnceAsASelfSignedPair) {
    // Supplies the lone leftover file. It belongs to neither configured pair, so a file that was
    // kept can be told from one that was made.
    PairFiles other = makePair("other", "rsa");
    // Creation must not depend on a safe umask.
    umask(0);
    struct Case {
        const char* what;
        const char* present;  // the one file of the first pair there beforehand, or null
    } cases[] = {{"no file", nullptr}, {"only the certificate", "cert"}, {"only the key", "key"}};
    std::set<std::string> serials;  // of every certificate made
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        std::string before;
        if (c.present) {
            bool cert = std::string(c.present) == "cert";
            copyFile(cert ? other.cert : other.key, cert ? files.first.cert : files.first.key);
            before = vantrel_test::readFile(cert ? files.first.cert : files.first.key);
        }
        // The log keeps growing over the cases, so each check compares with a count taken just
        // before the call.
        size_t created = logCount("Creating HTTP server private key at: ");
        HttpServer* made = http_server_create(secureConfig());
        ASSERT_NE(nullptr, made) << logText();
        http_server_destroy(made);

        // One message per pair. With only a certificate or only a key present, the first pair
        // still counts as missing and is made anew in full.
        EXPECT_EQ(created + 2, logCount("Creating HTTP server private key at: "));
        for (const PairFiles* pair : {&files.first, &files.rsa}) {
            expectSelfSignedPair(*pair, serials);
            // With the umask at 0 nothing is masked off, so these modes are exactly what the
            // server itself asked for.
            EXPECT_EQ(0600u, fileState(pair->key).mode);
            EXPECT_EQ(0644u, fileState(pair->cert).mode);
        }
        // A lone certificate or key cannot match a newly made other half, so it must have been
        // overwritten too.
        if (c.present) {
            EXPECT_NE(before, vantrel_test::readFile(std::string(c.present) == "cert" ? files.first.cert
                                                                                     : files.first.key));
        }

        // The next start finds both pairs and writes nothing.
        FileState states[] = {fileState(files.first.cert), fileState(files.first.key), fileState(files.rsa.cert),
                              fileState(files.rsa.key)};
        // Taken after the first start, so the two further messages, one per pair, can only come
        // from the second.
        size_t present = logCount("HTTP server certificate and key already present");
        made = http_server_create(secureConfig());
        ASSERT_NE(nullptr, made) << logText();
        http_server_destroy(made);
        EXPECT_EQ(present + 2, logCount("HTTP server certificate and key already present"));
        EXPECT_EQ(created + 2, logCount("Creating HTTP server private key at: "));
        EXPECT_TRUE(states[0] == fileState(files.first.cert));
        EXPECT_TRUE(states[1] == fileState(files.first.key));
        EXPECT_TRUE(states[2] == fileState(files.rsa.cert));
        EXPECT_TRUE(states[3] == fileState(files.rsa.key));
    }
    // No two certificates share issuer and serial.
    EXPECT_EQ(6u, serials.size());
}

// Each case plants one link in an otherwise empty directory, so the server has to create files and
// meets the link while doing so. Creation must fail, with the link and its target left as they
// were.
TEST_F(TlsServerTest, LinksPlantedAtThePathsAreNotWrittenThrough) {
    struct Case {
        const char* what;
        std::string link;    // the path that is a link
        std::string target;  // where it points
        bool targetExists;
        const char* logged;
    } cases[] = {
        {"key linked to nowhere", files.first.key, "/tmp/victim/absent", false,
         "Unable to create private key file /tmp/tls/key.pem: not a regular file\n"},
        {"key linked to a file", files.first.key, "/tmp/victim/file", true,
         "Unable to create private key file /tmp/tls/key.pem: not a regular file\n"},
        {"RSA key linked to a file", files.rsa.key, "/tmp/victim/file", true,
         "Unable to create private key file /tmp/tls/rsa_key.pem: not a regular file\n"},
        {"certificate linked to nowhere", files.first.cert, "/tmp/victim/absent", false,
         "Unable to create certificate file /tmp/tls/cert.pem: not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        // Without this write the link dangles. That case matters on its own, because opening a
        // dangling link for creation would make a new file at its target.
        if (c.targetExists) vantrel_test::writeFile(c.target, "victim\n");
        ASSERT_EQ(0, symlink(c.target.c_str(), c.link.c_str()));
        // Must come before the server is created, as it is the state compared at the end. For an
        // absent target it is the default FileState, so a file appearing there shows as a
        // difference.
        FileState target = fileState(c.target);
        size_t failures = logCount("Error creating HTTP server socket\n");
        size_t logged = logCount(c.logged);

        EXPECT_EQ(nullptr, http_server_create(secureConfig()));
        EXPECT_EQ(logged + 1, logCount(c.logged)) << logText();
        EXPECT_EQ(failures + 1, logCount("Error creating HTTP server socket\n"));
        // fileState looks at the path itself and does not follow it, so this shows that the link
        // was not swapped for a regular file.
        EXPECT_TRUE(fileState(c.link).link);
        // readlink adds no terminator; the zero-filled buffer and the size less one guarantee it.
        char pointsTo[256] = "";
        EXPECT_GT(readlink(c.link.c_str(), pointsTo, sizeof pointsTo - 1), 0);
        EXPECT_EQ(c.target, pointsTo);
        EXPECT_TRUE(target == fileState(c.target)) << "the link's target was touched";
    }
}

TEST_F(TlsServerTest, AConfiguredPairThatCannotBeLoadedFailsTheCreation) {
    PairFiles a = makePair("a", "rsa");
    PairFiles b = makePair("b", "rsa");
    PairFiles ec = makePair("ec", "ec");
    std::string encryptedKey = "/tmp/made/encrypted-key.pem";
    // Encrypts the key that belongs to certificate a, so in its case the encryption is the only
    // thing wrong with the pair.
    ASSERT_EQ(0, run("openssl pkey -in " + a.key + " -aes256 -passout pass:secret -out " + encryptedKey).status);
    // Has PEM markers around a body that is no certificate. It stands in for a key file as well,
    // where no private key can be found in it.
    vantrel_test::writeFile("/tmp/made/garbage.pem", "-----BEGIN CERTIFICATE-----\nno\n-----END CERTIFICATE-----\n");
    // All four files exist in each case, so loading is tested and not creation. The EC pair
    // matches within itself, which leaves the key's type as the only reason to refuse it.
    struct Case {
        const char* what;
        PairFiles first;
        PairFiles rsa;
        std::string logged;
    } cases[] = {
        {"certificate not PEM", {"/tmp/made/garbage.pem", a.key}, b,
         "Error creating certificate file /tmp/tls/cert.pem\n"},
        {"key not PEM", {a.cert, "/tmp/made/garbage.pem"}, b, "Error creating creating key file /tmp/tls/key.pem\n"},
        {"encrypted key", {a.cert, encryptedKey}, b, "Error creating creating key file /tmp/tls/key.pem\n"},
        {"key of another certificate", {a.cert, b.key}, b,
         "Certificate /tmp/tls/cert.pem and key /tmp/tls/key.pem are not a pair\n"},
        {"RSA pair with an EC key", a, ec, "Key file /tmp/tls/rsa_key.pem holds no RSA key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        copyFile(c.first.cert, files.first.cert);
        copyFile(c.first.key, files.first.key);
        copyFile(c.rsa.cert, files.rsa.cert);
        copyFile(c.rsa.key, files.rsa.key);
        // Recorded after the copies and before the start, so a difference later can only come from
        // the server.
        FileState states[] = {fileState(files.first.cert), fileState(files.first.key), fileState(files.rsa.cert),
                              fileState(files.rsa.key)};
        size_t configuring = logCount("Error configuring SSL context\n");
        size_t logged = logCount(c.logged);

        EXPECT_EQ(nullptr, http_server_create(secureConfig()));
        // The specific message proves which check refused the pair; the general one below is
        // shared by all the cases.
        EXPECT_EQ(logged + 1, logCount(c.logged)) << logText();
        EXPECT_EQ(configuring + 1, logCount("Error configuring SSL context\n"));
        // Files that are there are never replaced by a self-signed pair.
        EXPECT_TRUE(states[0] == fileState(files.first.cert));
        EXPECT_TRUE(states[1] == fileState(files.first.key));
        EXPECT_TRUE(states[2] == fileState(files.rsa.cert));
        EXPECT_TRUE(states[3] == fileState(files.rsa.key));
    }
}

}  // namespace
}  // namespace tls_test
