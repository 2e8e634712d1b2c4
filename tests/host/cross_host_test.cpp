// A cross-built vantrel-nmosd (run by the emulator) serves what the native
// build serves: each runs in turn with the example configuration in the
// test's private network, and the Node API's /self, /senders and /receivers
// and every sender's transport file must read the same once ids, versions and
// SDP session numbers, which differ from run to run, are normalised.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "dns_servers.h"
#include "support/command.h"
#include "support/emulation.h"
#include "support/isolation.h"

namespace {

const char* const kCrossHost = VANTREL_BINARY_DIR "/host/vantrel-nmosd";
const char* const kExampleConfig = VANTREL_SOURCE_DIR "/config/example/node.json";
const std::string kNodeApi = "http://127.0.0.1:8080/x-nmos/node/v1.3/";
const std::string kSenders = "http://127.0.0.1:8080/x-nmos/connection/v1.1/single/senders/";
constexpr int kStartLimitMs = 30000;

// The documents, in the order fetched.
using Served = std::vector<std::pair<std::string, std::string>>;

vantrel_test::CommandResult fetch(const std::string& url) {
    return vantrel_test::runCommand("curl -s -S -f --max-time 10 '" + url + "' 2>&1");
}

// The body at `url`; the test fails when there is none.
std::string body(const std::string& url) {
    vantrel_test::CommandResult fetched = fetch(url);
    EXPECT_EQ(0, fetched.status) << url << ": " << fetched.output;
    return fetched.output;
}

// Runs `command` (a vantrel-nmosd) with the example configuration and
// fetches what it serves; `name` keeps its files apart.
Served serve(std::vector<std::string> command, const std::string& name) {
    Served served;
    command.insert(command.end(), {"--uuid-file", "/tmp/" + name + "-uuid_table.json", kExampleConfig});
    discovery_test::ChildProcess node;
    const std::string errorLog = "/tmp/" + name + ".stderr";
    if (!node.start(command, errorLog)) {
        ADD_FAILURE() << name << " did not start";
        return served;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(vantrel_test::scaledWaitMs(kStartLimitMs));
    while (fetch(kNodeApi + "self").status != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << name << " serves no Node API; its standard error:\n" << vantrel_test::readFile(errorLog);
            return served;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const char* path : {"self", "senders", "receivers"}) served.emplace_back(path, body(kNodeApi + path));
    cJSON* senders = cJSON_Parse(served[1].second.c_str());
    const cJSON* sender = nullptr;
    cJSON_ArrayForEach(sender, senders) {
        const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(sender, "id"));
        if (!id) {
            ADD_FAILURE() << "a sender without an id: " << served[1].second;
            break;
        }
        served.emplace_back("transport file of sender " + std::to_string(served.size() - 2),
                            body(kSenders + std::string(id) + "/transportfile"));
    }
    cJSON_Delete(senders);
    node.stop();
    return served;
}

// Each id becomes "id-N" by first appearance, so that references between
// the documents still have to agree; versions and SDP session numbers
// become placeholders.
Served normalised(Served served) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex version("(\"version\":\\s*\")[0-9]+:[0-9]+\"");
    static const std::regex origin("o=- [0-9]+ [0-9]+ ");
    std::map<std::string, std::string> ids;
    for (auto& [what, text] : served) {
        std::string renamed;
        auto from = text.cbegin();
        for (std::sregex_iterator found(text.cbegin(), text.cend(), uuid), end; found != end; ++found) {
            renamed.append(from, (*found)[0].first);
            auto [entry, added] = ids.emplace(found->str(), "id-" + std::to_string(ids.size()));
            renamed += entry->second;
            from = (*found)[0].second;
        }
        renamed.append(from, text.cend());
        renamed = std::regex_replace(renamed, version, "$1VERSION\"");
        text = std::regex_replace(renamed, origin, "o=- SESSION SESSION ");
    }
    return served;
}

TEST(CrossBuiltHost, ServesWhatTheNativeBuildServes) {
    const Served native = normalised(serve({VANTREL_NATIVE_HOST}, "native"));
    const Served cross = normalised(serve(vantrel_test::buildProgramCommand(kCrossHost), "cross"));
    ASSERT_EQ(6u, native.size()) << "the example has three senders";
    ASSERT_EQ(native.size(), cross.size());
    for (size_t i = 0; i < native.size(); ++i) {
        EXPECT_EQ(native[i].second, cross[i].second) << native[i].first;
    }
}

}  // namespace
