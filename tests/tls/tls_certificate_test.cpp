// Certificate and key files of a secure server: the self-signed pair made when
// a file is missing, links planted at the paths, and configured pairs that
// cannot be loaded.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/isolation.h"
#include "tls_test_support.h"

namespace tls_test {
namespace {

using http_server_test::logCount;
using http_server_test::logText;

// Returns void because gtest's ASSERT macros need that. A failed copy therefore ends only this
// helper, and the calling test runs on with the failure recorded. The paths reach the shell
// unquoted, so they must hold no spaces or shell characters.
void copyFile(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, std::system(("cp " + from + " " + to).c_str())) << from;
}

// Run at the start of each case, because what a server start does depends on which files it finds.
// /tmp/made is left alone, so material prepared there before a loop can be copied in again for
// every case.
void clearFiles() { ASSERT_EQ(0, std::system("rm -rf /tmp/tls /tmp/victim && mkdir -p /tmp/tls /tmp/victim")); }

// A PEM passphrase callback that reports an error. Without it OpenSSL would ask for a passphrase
// on the terminal, and an encrypted key would stall the test instead of failing to load.
int refusePassphrase(char*, int, int, void*) { return -1; }

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Gives an empty pointer both when the file cannot be opened and when it holds no readable
// certificate, so callers must check the result before using it.
CertPtr readCert(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    CertPtr cert(in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (in) std::fclose(in);
    return cert;
}

std::string subjectOf(X509* cert) {
    char name[256];
    // Given a buffer, X509_NAME_oneline writes into it, cuts the text to its size and returns it.
    // The return value is copied into the string before the buffer goes out of scope.
    return X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
}

// The subject alternative names as "DNS:name" and "IP:address", in order.
std::vector<std::string> altNamesOf(X509* cert) {
    std::vector<std::string> found;
    // Null when the certificate has no such extension. The count of a null stack is -1, so the
    // loop is then skipped, the free does nothing and the result is an empty list.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            // Built from pointer and length, since an ASN.1 string may contain zero bytes. Text
            // after such a byte would otherwise be lost from the comparison.
            found.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                                 ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            // The "?" stays when the entry is neither 4 nor 16 bytes long, so a malformed address
            // shows up as "IP:?" and fails the comparison rather than being skipped.
            char text[INET6_ADDRSTRLEN] = "?";
            const int length = ASN1_STRING_length(name->d.iPAddress);
            if (length == 4 || length == 16)
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text,
                          sizeof text);
            found.push_back(std::string("IP:") + text);
        } else {
            // Any other kind of name still takes a place in the list, so an unexpected entry makes
            // the comparison with the expected names fail.
            found.push_back("other");
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

// Null gives an empty text, so an identifier missing from a certificate becomes an ordinary
// mismatch against the expected digest instead of a crash.
std::string hexOf(const ASN1_OCTET_STRING* bytes) {
    if (!bytes) return "";
    char* hex = OPENSSL_buf2hexstr(ASN1_STRING_get0_data(bytes), ASN1_STRING_length(bytes));
    std::string text = hex;
    OPENSSL_free(hex);
    return text;
}

// The subject alternative names of a certificate made for kHostNames and kAddresses.
const std::vector<std::string> kAltNames{"DNS:node-a.example", "DNS:nmos-node-02-00-00-00-00-0a-8443.local",
                                         "DNS:localhost",      "IP:192.0.2.10",
                                         "IP:192.0.2.11",      "IP:127.0.0.1"};

// The certificate and key as created: RSA-2048 (e 65537), X.509 v3, a random
// positive serial of 128 bits, valid for 365 days from now, C=US O=Vantrel
// OU=`unit` CN=localhost as subject and issuer, signed by its own key over
// SHA-256; a server's end-entity certificate with key identifiers and the
// names clients are given. Adds the serial's hex text to `serials`.
void expectSelfSignedPair(const PairFiles& pair, const std::string& unit, std::set<std::string>& serials) {
    SCOPED_TRACE(pair.cert);
    CertPtr cert = readCert(pair.cert);
    // A fatal failure leaves only this function. The serial is then not added, so the count the
    // calling test checks at its end falls short as well.
    ASSERT_TRUE(cert);
    FILE* in = std::fopen(pair.key.c_str(), "r");
    ASSERT_NE(nullptr, in);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(in, nullptr, refusePassphrase, nullptr),
                                                            EVP_PKEY_free);
    std::fclose(in);
    ASSERT_TRUE(key) << "the key is unencrypted PEM";

    EXPECT_EQ(X509_VERSION_3, X509_get_version(cert.get()));
    // ASN1_INTEGER_to_BN allocates a new number when given no target, hence the owning pointer.
    // The serial it reads from still belongs to the certificate.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr),
                                                       BN_free);
    ASSERT_TRUE(serial);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    // BN_num_bits counts from the highest set bit, so exactly 128 means that the top bit is set:
    // the serial is at least 2^127. A plain random 128-bit number would come out shorter about
    // half the time.
    EXPECT_EQ(128, BN_num_bits(serial.get()));
    char* hex = BN_bn2hex(serial.get());
    serials.insert(hex);
    OPENSSL_free(hex);
    const std::string name = "/C=US/O=Vantrel/OU=" + unit + "/CN=localhost";
    // A second buffer is needed only for the issuer, as subjectOf reads just the subject.
    // Comparing with a std::string compares the text, not the pointer.
    char issuer[256];
    EXPECT_EQ(name, subjectOf(cert.get()));
    EXPECT_EQ(name, X509_NAME_oneline(X509_get_issuer_name(cert.get()), issuer, sizeof issuer));
    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert.get()));
    int days = -1, seconds = -1;
    // The difference runs from the first time to the second. Exactly 365 days and 0 seconds
    // requires both ends to be derived from the same instant.
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())));
    EXPECT_EQ(365, days);
    EXPECT_EQ(0, seconds);
    // A null end time means now. A certificate made five seconds ago gives 0 days and 5 seconds,
    // while one not yet valid gives a negative value. The limit of 120 seconds leaves room for
    // slow key generation.
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), nullptr));
    EXPECT_TRUE(days == 0 && seconds >= 0 && seconds < 120) << days << " days " << seconds << " s since not-before";

    // Borrowed from the certificate: it must not be freed and is valid only as long as `cert` is.
    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
    EXPECT_TRUE(EVP_PKEY_is_a(publicKey, "RSA"));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(publicKey));
    // Must start as null, which tells EVP_PKEY_get_bn_param to allocate the number. It is then
    // owned here and freed below.
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(publicKey, "e", &exponent));
    EXPECT_EQ(65537u, BN_get_word(exponent));
    BN_free(exponent);
    // Checks the signature alone, not dates or names. The next check ties the separate key file to
    // the certificate's public key.
    EXPECT_EQ(1, X509_verify(cert.get(), publicKey)) << "self-signed";
    EXPECT_EQ(1, X509_check_private_key(cert.get(), key.get()));

    // Extensions: exactly these six, each once.
    EXPECT_EQ(6, X509_get_ext_count(cert.get()));
    // Compares order as well as content, so a change in the order in which names are written fails
    // here.
    EXPECT_EQ(kAltNames, altNamesOf(cert.get()));
    // Set by X509_get_ext_d2i to 1 for critical, 0 for not critical, and a negative value when the
    // extension is absent or occurs more than once. The later call for the key usage overwrites
    // it.
    int critical = -1;
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr));
    ASSERT_TRUE(constraints);
    EXPECT_FALSE(constraints->ca);
    EXPECT_EQ(1, critical);
    BASIC_CONSTRAINTS_free(constraints);
    // For a certificate without the extension this function returns all bits set, so equality also
    // proves that the extension is there and grants nothing else. The same holds for the extended
    // key usage below.
    EXPECT_EQ(static_cast<uint32_t>(KU_DIGITAL_SIGNATURE), X509_get_key_usage(cert.get()));
    // Decoded a second time only for its critical flag, which X509_get_key_usage does not tell.
    ASN1_BIT_STRING* usage =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr));
    EXPECT_EQ(1, critical);
    ASN1_BIT_STRING_free(usage);
    EXPECT_EQ(static_cast<uint32_t>(XKU_SSL_SERVER), X509_get_extended_key_usage(cert.get()));
    // The subject key identifier is the SHA-1 of the public key's bits, and
    // the authority key identifier, the same key, carries it.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(1, X509_pubkey_digest(cert.get(), EVP_sha1(), digest, &length));
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> expected(ASN1_OCTET_STRING_new(),
                                                                                   ASN1_OCTET_STRING_free);
    // Wrapped as an octet string so that the digest and both identifiers pass through hexOf and
    // are compared, and printed on failure, in one format.
    ASN1_OCTET_STRING_set(expected.get(), digest, static_cast<int>(length));
    EXPECT_EQ(hexOf(expected.get()), hexOf(X509_get0_subject_key_id(cert.get())));
    EXPECT_EQ(hexOf(expected.get()), hexOf(X509_get0_authority_key_id(cert.get())));
    // A self-signed certificate that OpenSSL takes as its own issuer.
    EXPECT_NE(0u, X509_get_extension_flags(cert.get()) & EXFLAG_SS);
}

// Each case creates a server twice on the same paths: the first creation must write both pairs,
// the second must leave them alone. The server is destroyed each time without being started, so
// creation alone has to do the writing.
TEST_F(TlsServerTest, MissingFilesAreMadeOnceAsASelfSignedPair) {
    PairFiles other = makePair("other", "rsa");
    // Creation must not depend on a safe umask.
    umask(0);
    // One half of a pair counts as a missing pair: the file that is there is replaced too. The RSA
    // pair is absent in all three cases, so each case makes two pairs.
    struct Case {
        const char* what;
        const char* present;  // the one file of the first pair there beforehand, or null
    } cases[] = {{"no file", nullptr}, {"only the certificate", "cert"}, {"only the key", "key"}};
    // Three cases with two certificates each must leave six entries. The set drops repeats, so one
    // reused serial would leave five.
    std::set<std::string> serials;  // of every certificate made
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        std::string before;
        if (c.present) {
            bool cert = std::string(c.present) == "cert";
            copyFile(cert ? other.cert : other.key, cert ? files.first.cert : files.first.key);
            // Kept to show below that the lone file was overwritten, not matched up with a new
            // other half.
            before = vantrel_test::readFile(cert ? files.first.cert : files.first.key);
        }
        // Log counts add up over the cases, so every check compares with a count taken just
        // before. The expected rise is two, one line for each pair.
        size_t created = logCount("Creating HTTP server private key at: ");
        HttpServer* made = http_server_create(secureConfig());
        ASSERT_NE(nullptr, made) << logText();
        http_server_destroy(made);

        EXPECT_EQ(created + 2, logCount("Creating HTTP server private key at: "));
        expectSelfSignedPair(files.first, "cert_file", serials);
        expectSelfSignedPair(files.rsa, "rsa_cert_file", serials);
        for (const PairFiles* pair : {&files.first, &files.rsa}) {
            // With the umask cleared above, these modes can only come from the code that creates
            // the files: the key for its owner alone, the certificate readable by all.
            EXPECT_EQ(0600u, fileState(pair->key).mode);
            EXPECT_EQ(0644u, fileState(pair->cert).mode);
        }
        if (c.present) {
            EXPECT_NE(before,
                      vantrel_test::readFile(std::string(c.present) == "cert" ? files.first.cert : files.first.key));
        }

        // The next start finds both pairs and writes nothing.
        FileState states[] = {fileState(files.first.cert), fileState(files.first.key), fileState(files.rsa.cert),
                              fileState(files.rsa.key)};
        // Also rises by two, one line for each pair found, while the count of created keys must
        // stay where the first creation left it.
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

TEST_F(TlsServerTest, EachNameGivenIsNamedOnceAsItStands) {
    struct Case {
        const char* what;
        std::vector<std::string> hostNames;
        std::vector<std::string> addresses;
        // In the expected order: DNS entries before IP entries, and the given names before
        // localhost and 127.0.0.1. Those two are added at the end only if not given, so in the
        // second case they keep the first place they were given.
        std::vector<std::string> altNames;
        const char* logged;  // or null
    } cases[] = {
        {"none given", {}, {}, {"DNS:localhost", "IP:127.0.0.1"}, nullptr},
        {"repeated and empty",
         {"localhost", "", "a.example", "a.example"},
         {"127.0.0.1", "", "192.0.2.1"},
         {"DNS:localhost", "DNS:a.example", "IP:127.0.0.1", "IP:192.0.2.1"},
         nullptr},
        // The text of a name is never read as more names.
        {"a name with a comma",
         {"a.example,IP:198.51.100.1"},
         {},
         {"DNS:a.example,IP:198.51.100.1", "DNS:localhost", "IP:127.0.0.1"},
         nullptr},
        {"a host name that is an address",
         {"192.0.2.5", "2001:db8::5"},
         {},
         {"DNS:localhost", "IP:192.0.2.5", "IP:2001:db8::5", "IP:127.0.0.1"},
         nullptr},
        {"not an address",
         {},
         {"ctl0", "192.0.2.1"},
         {"DNS:localhost", "IP:192.0.2.1", "IP:127.0.0.1"},
         "Address ctl0 left out of the HTTP server certificate: not an IP address\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        HttpServerConfig config = secureConfig();
        config.certificateHostNames = c.hostNames;
        config.certificateAddresses = c.addresses;
        // Without an expected line the count is not used, and logCount is not called with null.
        size_t logged = c.logged ? logCount(c.logged) : 0;
        HttpServer* made = http_server_create(config);
        ASSERT_NE(nullptr, made) << logText();
        http_server_destroy(made);
        for (const std::string& path : {files.first.cert, files.rsa.cert}) {
            CertPtr cert = readCert(path);
            ASSERT_TRUE(cert) << path;
            EXPECT_EQ(c.altNames, altNamesOf(cert.get())) << path;
        }
        if (c.logged) {
            // Once for each of the two certificates made. The address is left out, but creation
            // still succeeds.
            EXPECT_EQ(logged + 2, logCount(c.logged)) << logText();
        }
    }
}

TEST_F(TlsServerTest, ACertificateThatLacksAHostNameIsKeptAndReported) {
    const std::string lacking = " does not name ";
    const std::string kept = "; it is kept as it is\n";
    PairFiles commonNameOnly = makePair("cn-only", "rsa");  // CN=localhost, no alternative names
    clearFiles();
    HttpServer* made = http_server_create(secureConfig());
    ASSERT_NE(nullptr, made) << logText();
    http_server_destroy(made);
    // Set aside because clearFiles empties /tmp/tls at the start of every case. The copies carry
    // the names from secureConfig and are what the first two cases install.
    ASSERT_EQ(0, run("mkdir -p /tmp/made/self && cp /tmp/tls/* /tmp/made/self/").status);
    struct Case {
        const char* what;
        PairFiles pair;  // put in place of both pairs
        // May include an address: the first case passes kAddresses[0] as a host name and expects
        // no report, so it has to be found among the certificate's IP entries.
        std::vector<std::string> hostNames;
        // Names are listed in the order given and once each: in the last case b.example is
        // configured twice but reported once.
        std::string missing;  // as the line lists them; empty: no line
    } cases[] = {
        {"all named",
         {"/tmp/made/self/cert.pem", "/tmp/made/self/key.pem"},
         {kHostNames[0], kHostNames[1], kAddresses[0]},
         ""},
        // The node now runs on another port, so it advertises another name.
        {"made for another port",
         {"/tmp/made/self/cert.pem", "/tmp/made/self/key.pem"},
         {"node-a.example", "nmos-node-02-00-00-00-00-0a-8444.local"},
         "nmos-node-02-00-00-00-00-0a-8444.local"},
        // Clients look at the alternative names only, never at the common name.
        {"named by its common name only",
         commonNameOnly,
         {"localhost", "b.example", "b.example", "198.51.100.7"},
         "localhost, b.example, 198.51.100.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFiles();
        for (const PairFiles* pair : {&files.first, &files.rsa}) {
            copyFile(c.pair.cert, pair->cert);
            copyFile(c.pair.key, pair->key);
        }
        FileState states[] = {fileState(files.first.cert), fileState(files.first.key), fileState(files.rsa.cert),
                              fileState(files.rsa.key)};
        HttpServerConfig config = secureConfig();
        config.certificateHostNames = c.hostNames;
        size_t before = logCount(lacking);
        made = http_server_create(config);
        ASSERT_NE(nullptr, made) << logText();
        http_server_destroy(made);
        if (c.missing.empty()) {
            EXPECT_EQ(before, logCount(lacking)) << logText();
        } else {
            EXPECT_EQ(before + 2, logCount(lacking)) << logText();
            // Counts over the whole log, not as a rise, so each case needs its own `missing` text.
            // Two cases with the same list would give 2 here.
            for (const std::string& path : {files.first.cert, files.rsa.cert})
                EXPECT_EQ(1u, logCount("HTTP server certificate " + path + lacking + c.missing + kept)) << logText();
        }
        EXPECT_TRUE(states[0] == fileState(files.first.cert));
        EXPECT_TRUE(states[1] == fileState(files.first.key));
        EXPECT_TRUE(states[2] == fileState(files.rsa.cert));
        EXPECT_TRUE(states[3] == fileState(files.rsa.key));
    }
}

TEST_F(TlsServerTest, LinksPlantedAtThePathsAreNotWrittenThrough) {
    struct Case {
        const char* what;
        std::string link;    // the path that is a link
        std::string target;  // where it points
        // When false, the target must still be absent afterwards; when true, it must be unchanged.
        // Together they cover creating a file through a link and overwriting one.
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
        if (c.targetExists) vantrel_test::writeFile(c.target, "victim\n");
        ASSERT_EQ(0, symlink(c.target.c_str(), c.link.c_str()));
        FileState target = fileState(c.target);
        size_t failures = logCount("Error creating HTTP server socket\n");
        // The first two cases expect the same line, so only the rise by one shows that this
        // creation logged it.
        size_t logged = logCount(c.logged);

        EXPECT_EQ(nullptr, http_server_create(secureConfig()));
        EXPECT_EQ(logged + 1, logCount(c.logged)) << logText();
        EXPECT_EQ(failures + 1, logCount("Error creating HTTP server socket\n"));
        // The link itself must also survive: refusing the path may not remove it or put a regular
        // file in its place.
        EXPECT_TRUE(fileState(c.link).link);
        // readlink does not terminate the text. The zeroed buffer and the size reduced by one
        // guarantee a terminator.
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
    // The key is a's own and otherwise valid, so its encryption alone must make the load fail.
    // Creation has to return rather than wait for a passphrase.
    ASSERT_EQ(0, run("openssl pkey -in " + a.key + " -aes256 -passout pass:secret -out " + encryptedKey).status);
    // Has PEM markers but no certificate between them. It also stands in as the unreadable key in
    // the second case.
    vantrel_test::writeFile("/tmp/made/garbage.pem", "-----BEGIN CERTIFICATE-----\nno\n-----END CERTIFICATE-----\n");
    struct Case {
        const char* what;
        PairFiles first;
        // In each case one pair is good, so the failure can only come from the other. In the last
        // case the first pair is good and this one is wrong by its key type.
        PairFiles rsa;
        // Matched letter for letter, so a change to the server's wording has to be made here too.
        // Two cases share one line, hence the comparison with an earlier count.
        std::string logged;
    } cases[] = {
        {"certificate not PEM",
         {"/tmp/made/garbage.pem", a.key},
         b,
         "Error creating certificate file /tmp/tls/cert.pem\n"},
        {"key not PEM", {a.cert, "/tmp/made/garbage.pem"}, b, "Error creating creating key file /tmp/tls/key.pem\n"},
        {"encrypted key", {a.cert, encryptedKey}, b, "Error creating creating key file /tmp/tls/key.pem\n"},
        {"key of another certificate",
         {a.cert, b.key},
         b,
         "Certificate /tmp/tls/cert.pem and key /tmp/tls/key.pem are not a pair\n"},
        {"RSA pair with an EC key", a, ec, "Key file /tmp/tls/rsa_key.pem holds no RSA key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four files are then put in place, so no pair counts as missing and creation has to
        // load what it finds.
        clearFiles();
        copyFile(c.first.cert, files.first.cert);
        copyFile(c.first.key, files.first.key);
        copyFile(c.rsa.cert, files.rsa.cert);
        copyFile(c.rsa.key, files.rsa.key);
        FileState states[] = {fileState(files.first.cert), fileState(files.first.key), fileState(files.rsa.cert),
                              fileState(files.rsa.key)};
        // This general line must follow from every cause, in addition to the specific one.
        size_t configuring = logCount("Error configuring SSL context\n");
        size_t logged = logCount(c.logged);

        EXPECT_EQ(nullptr, http_server_create(secureConfig()));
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
