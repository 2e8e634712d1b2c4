/*
 * Makes certificate pairs, runs the command-line TLS clients and starts the HTTPS server that the
 * TLS tests talk to. The openssl and curl commands go through run(), which hands back exit status
 * and output together. The fixture's SetUp() prepares the directory, secureConfig() turns the
 * fixture's paths into a configuration, and startSecure() serves one route whose body carries
 * kAnswer, the text reaches() later looks for in curl's output.
 */
#include "tls_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "http_headers/http_headers.h"
#include "support/isolation.h"
#include "vantrel/logger/logger.h"

namespace tls_test {

const char kAnswer[] = "served over TLS";
const std::vector<std::string> kHostNames{"node-a.example", "nmos-node-02-00-00-00-00-0a-8443.local"};
const std::vector<std::string> kAddresses{"192.0.2.10", "192.0.2.11"};

PairFiles makePair(const std::string& name, const std::string& keyKind) {
    PairFiles files{"/tmp/made/" + name + "-cert.pem", "/tmp/made/" + name + "-key.pem"};
    std::string key = keyKind == "ec" ? "ec -pkeyopt ec_paramgen_curve:prime256v1" : "rsa:2048";
    // The pair is self-signed, so its certificate can itself be passed to curl as the trusted CA;
    // -nodes leaves the key without a passphrase, so nothing prompts.
    std::string command = "mkdir -p /tmp/made && openssl req -x509 -newkey " + key +
                          " -nodes -days 2 -subj /CN=localhost -keyout " + files.key + " -out " + files.cert + " 2>&1";
    CommandResult made = run(command);
    // ASSERT_EQ needs a void function, so a failed openssl is only recorded here and the paths are
    // returned regardless.
    EXPECT_EQ(0, made.status) << command << "\n" << made.output;
    return files;
}

CommandResult run(const std::string& command) { return vantrel_test::runCommand(command + " 2>&1"); }

CommandResult curlHttps(uint16_t port, const std::string& caCert, const std::string& extra) {
    std::string hostPort = "localhost:" + std::to_string(port);
    return run("curl -sS -v --noproxy '*' --max-time 10 --resolve " + hostPort + ":127.0.0.1 --cacert " + caCert + " " +
               extra + " https://" + hostPort + "/tls");
}

bool reaches(uint16_t port, const std::string& caCert) {
    CommandResult result = curlHttps(port, caCert);
    // curl also exits with 0 on an HTTP error status, so the body has to be checked too.
    return result.status == 0 && result.output.find(kAnswer) != std::string::npos;
}

CommandResult sClient(uint16_t port, const std::string& arguments) {
    // The empty standard input makes s_client quit once connected instead of waiting for something
    // to send.
    return run("timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + arguments +
               " </dev/null");
}

FileState fileState(const std::string& path) {
    FileState state;
    struct stat info;
    // A missing path gives the default state, so two states of an absent file compare equal.
    if (lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.link = S_ISLNK(info.st_mode);
    state.mode = info.st_mode & 07777;
    state.inode = info.st_ino;
    // Reading a link would show its target's bytes, so content stays empty for links.
    if (!state.link) state.content = vantrel_test::readFile(path);
    return state;
}

void TlsServerTest::SetUp() {
    HttpServerTest::SetUp();
    vantrel::logger::set_log_level(vantrel::logger::debug);
    ASSERT_EQ(0, std::system("mkdir -p /tmp/tls"));
}

HttpServerConfig TlsServerTest::secureConfig() const {
    HttpServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.eventBase = appBase;
    config.secure = true;
    // These pointers borrow from the fixture's `files`: its strings must stay unchanged for as
    // long as the configuration is used.
    config.certFile = files.first.cert.c_str();
    config.keyFile = files.first.key.c_str();
    config.rsaCertFile = files.rsa.cert.c_str();
    config.rsaKeyFile = files.rsa.key.c_str();
    config.certificateHostNames = kHostNames;
    config.certificateAddresses = kAddresses;
    return config;
}

void TlsServerTest::startSecure(const HttpServerConfig& config) {
    startServer(config, [](HttpServer* s) {
        http_server_add_route(s, HttpMethod::GET, "/tls", [](HttpReqMessage*, HttpResMessage* response) {
            response->appendToBuf(header, 0);
            response->appendToBuf(kAnswer, 0);
        });
    });
}

}  // namespace tls_test
