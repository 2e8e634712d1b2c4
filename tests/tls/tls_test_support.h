// Helpers of the TLS tests: a secure live server, certificate files made with
// the openssl command, and real TLS clients run as commands (curl, openssl
// s_client) against 127.0.0.1. The self-signed certificate names "localhost",
// so curl is pointed at that name.
#pragma once

#include "support/command.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http_test_server.h"

namespace tls_test {

struct PairFiles {
    std::string cert;
    std::string key;
};

// The four files of a secure configuration.
struct ServerFiles {
    PairFiles first{"/tmp/tls/cert.pem", "/tmp/tls/key.pem"};
    PairFiles rsa{"/tmp/tls/rsa_cert.pem", "/tmp/tls/rsa_key.pem"};
};

// A self-signed pair for CN=localhost made by the openssl command under
// /tmp/made/; `keyKind` "rsa" or "ec".
PairFiles makePair(const std::string& name, const std::string& keyKind);

using vantrel_test::CommandResult;
// Runs a shell command, standard error included; every command here carries
// its own time limit.
CommandResult run(const std::string& command);

// curl -v to https://localhost:<port>/tls trusting only `caCert`.
CommandResult curlHttps(uint16_t port, const std::string& caCert, const std::string& extra = "");
// curl got the route's answer.
bool reaches(uint16_t port, const std::string& caCert);
// openssl s_client to 127.0.0.1:<port>; it ends after the handshake.
CommandResult sClient(uint16_t port, const std::string& arguments);

// What GET "/tls" answers.
extern const char kAnswer[];
// The names secureConfig() gives for the certificates.
extern const std::vector<std::string> kHostNames;
extern const std::vector<std::string> kAddresses;

// A path as lstat and a read see it, to tell whether it was touched.
struct FileState {
    bool exists = false;
    bool link = false;
    mode_t mode = 0;  // permission bits
    ino_t inode = 0;
    std::string content;
    bool operator==(const FileState& other) const {
        return exists == other.exists && link == other.link && mode == other.mode && inode == other.inode &&
               content == other.content;
    }
};
FileState fileState(const std::string& path);

class TlsServerTest : public http_server_test::HttpServerTest {
protected:
    void SetUp() override;  // also makes /tmp/tls/
    // A secure configuration on 127.0.0.1 naming `files`, kHostNames and kAddresses.
    HttpServerConfig secureConfig() const;
    // Creates the server, adds GET "/tls", starts it and waits until it listens.
    void startSecure(const HttpServerConfig& config);

    ServerFiles files;
};

}  // namespace tls_test
