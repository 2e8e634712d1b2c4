// Registries found by unicast DNS-SD (dnsmasq or the Python name server in
// "example.test") or named by the static "reg" entry: the order of the
// candidates, fail-over when a registry stops answering (to a registry of the
// same cluster with a heartbeat alone), the way back through discovery (at
// once when the last registry that worked fails), the "5106" rule, requests
// that get no answer, and answers that are not the expected ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "device/device.h"
#include "registration_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace is04_test;
using vantrel_test::LogCapture;

namespace {

constexpr milliseconds kLimit{20000};

class Failover : public RegistrationTest {
protected:
    // Serves the zone and starts the registries in it that `running` names.
    void serve(const std::vector<ZoneRegistry>& zone) { ASSERT_TRUE(dnsmasq.start(registryZone(zone))); }

    void startRegistry(TestRegistry& registry, const std::string& address, int port) {
        ASSERT_TRUE(registry.start(address, port)) << address << ":" << port;
    }

    bool registeredAt(const TestRegistry& registry) {
        const std::vector<std::string> ids = treeIds();
        return registry.waitFor([&](const Requests& log) { return registeredAll(log, ids); }, kLimit);
    }

    discovery_test::Dnsmasq dnsmasq;
};

bool heartbeatAnswered(const RegistryRequest& request, const std::string& status) {
    return request.isHeartbeat() && request.status == status;
}

TEST_F(Failover, RegistriesAreUsedByPriorityAndFailOverThenComeBackThroughDiscovery) {
    // C (lowest priority) never answers: it is in the zone only.
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-c", "127.0.0.4", 8237, 30},
                                   {"reg-a", "127.0.0.2", 8235, 10, "v1.2,v1.3"},
                                   {"reg-b", "127.0.0.3", 8236, 20}}));
    TestRegistry a, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    LogCapture log(vantrel::logger::info);
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(registeredAt(a));
    EXPECT_TRUE(b.requests().empty());
    // One candidate per registry, with its highest version.
    EXPECT_TRUE(log.contains("Registration service address updated to: 127.0.0.2:8235 v1.3\n")) << log.text();

    a.stop();
    ASSERT_TRUE(registeredAt(b));
    const Requests atB = b.requests();
    EXPECT_TRUE(heartbeatAnswered(atB.front(), "404"));

    // B goes too; C cannot be reached; discovery delivers again and A, back
    // with nothing registered, comes first.
    TestRegistry aAgain;
    ASSERT_NO_FATAL_FAILURE(startRegistry(aAgain, "127.0.0.2", 8235));
    b.stop();
    ASSERT_TRUE(registeredAt(aAgain));
    const std::string text = log.text();
    const size_t toC = text.find("Registration service address updated to: 127.0.0.4:8237 v1.3\n");
    ASSERT_NE(std::string::npos, toC) << text;
    const size_t back = text.find("Registration service address updated to: 127.0.0.2:8235 v1.3\n", toC);
    EXPECT_NE(std::string::npos, back) << text;
    EXPECT_NE(std::string::npos, text.find("_nmos-register._tcp service discovered\n", toC)) << text;
}

// a and b are one cluster: b holds what the node registered at a. When a
// goes, b's accepted heartbeat asks for nothing more; a change made while a
// could not be reached reaches b as a partial registration of that resource.
TEST_F(Failover, RegistryOfTheClusterThatHoldsTheNodeGetsAHeartbeatAndWhatChangedSince) {
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-a", "127.0.0.2", 8235, 10}, {"reg-b", "127.0.0.3", 8236, 20}}));
    TestRegistry a, b;
    a.mirrorTo("127.0.0.3:8236");
    b.mirrorTo("127.0.0.2:8235");
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(registeredAt(a));
    ASSERT_EQ(treeIds().size(), b.held().size()) << "b holds the node's registration";
    vantrel::nmos::Resource* device = node->devices().front();

    a.stop();
    onNodeThread([&] {
        device->setLabel("changed while a is gone");
        device->registrationUpdated(false);
    });
    const auto beatsAndDevice = [&](const Requests& log) {
        return count(log, [](const RegistryRequest& r) { return heartbeatAnswered(r, "200"); }) >= 3 &&
               count(log, [&](const RegistryRequest& r) { return r.isResourcePost() && r.id == device->id; }) >= 1;
    };
    ASSERT_TRUE(b.waitFor(beatsAndDevice, kLimit)) << b.requests().size() << " requests at b";
    const Requests atB = b.requests();
    EXPECT_TRUE(heartbeatAnswered(atB.front(), "200")) << atB.front().path << " " << atB.front().status;
    EXPECT_EQ(0u, count(atB, [](const RegistryRequest& r) { return r.isDelete(); }));
    EXPECT_EQ(std::vector<std::string>{device->id}, postedIds(atB)) << "the changed resource alone";
    const size_t post = findFrom(atB, 0, [](const RegistryRequest& r) { return r.isResourcePost(); });
    EXPECT_EQ("200", atB[post].status);
    EXPECT_EQ(printed(device->id), atB[post].body);
}

// Discovery last browsed when the node started; b comes up 3 s later. When
// a, the only registry the node knows, fails, the node browses again at once
// and reaches b within 5 s (rather than after the back-off).
TEST_F(Failover, RegistryThatCameUpAfterTheLastBrowseIsFoundAtOnceWhenTheLastOneFails) {
    const ZoneRegistry regA{"reg-a", "127.0.0.2", 8235, 10}, regB{"reg-b", "127.0.0.3", 8236, 20};
    discovery_test::PythonDnsServer names;
    ASSERT_TRUE(names.start(pythonRegistryZone({regA})));
    TestRegistry a, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, regA.address, regA.port));
    std::string dnsSd = unicastDiscovery();
    dnsSd.insert(dnsSd.rfind('}'), R"(, "max_retry_interval": 60)");
    ASSERT_NO_FATAL_FAILURE(startNode(dnsSd));
    ASSERT_TRUE(registeredAt(a));
    auto browses = [&] {
        std::vector<double> times;
        for (const auto& query : names.queries())
            if (query.type == "PTR" && query.name == "_nmos-register._tcp.example.test.") times.push_back(query.time);
        return times;
    };
    const double lastBrowse = browses().back();
    // Heartbeats go on at a meanwhile (one a second).
    ASSERT_TRUE(a.waitFor([&](const Requests& log) { return log.back().time > lastBrowse + 3; }, kLimit));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, regB.address, regB.port));
    names.setZone(pythonRegistryZone({regA, regB}));

    a.setFaults(R"([{"path": "/x-nmos/registration/v1.3/health/nodes/*", "status": 503}])");
    ASSERT_TRUE(b.waitFor([](const Requests& log) { return !heartbeats(log).empty(); }, kLimit));
    const Requests atA = a.requests();
    const size_t failed = findFrom(atA, 0, [](const RegistryRequest& q) { return heartbeatAnswered(q, "503"); });
    ASSERT_LT(failed, atA.size());
    const double failure = atA[failed].time;
    const double reached = heartbeats(b.requests()).front().time;
    RecordProperty("failure_to_heartbeat_ms", std::to_string(static_cast<int>((reached - failure) * 1000)));
    EXPECT_LE(reached - failure, 5.0);
    const std::vector<double> after = browses();
    const auto next = std::find_if(after.begin(), after.end(), [&](double t) { return t > failure; });
    ASSERT_NE(after.end(), next);
    EXPECT_LT(*next - failure, 1.0) << "a browse at once, not after the back-off";
}

TEST_F(Failover, StaticEntryIsTheOnlyRegistry) {
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-a", "127.0.0.2", 8235, 10}}));
    TestRegistry a, fixed;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(fixed, "127.0.0.5", 3210));
    std::string dnsSd = unicastDiscovery();
    dnsSd.insert(dnsSd.rfind('}'), R"(, "reg": {"ip": "127.0.0.5", "port": 3210, "version": "v1.3"})");
    LogCapture log(vantrel::logger::info);
    ASSERT_NO_FATAL_FAILURE(startNode(dnsSd));
    ASSERT_TRUE(registeredAt(fixed));
    // Without it the node waits for it through discovery, which hands the
    // node its registries again; the discovered registry is never used.
    const size_t deliveries = log.occurrences("RDS discovered\n");
    fixed.stop();
    ASSERT_TRUE(vantrel_test::waitUntil([&] { return log.occurrences("RDS discovered\n") > deliveries; }, kLimit))
        << log.text();
    TestRegistry fixedAgain;
    ASSERT_NO_FATAL_FAILURE(startRegistry(fixedAgain, "127.0.0.5", 3210));
    ASSERT_TRUE(registeredAt(fixedAgain));
    EXPECT_TRUE(a.requests().empty());
}

struct ServerErrorCase {
    const char* name;
    int port;
    int status;  // the heartbeat's answer
    bool dropsTheOtherCandidates;
};

void PrintTo(const ServerErrorCase& c, std::ostream* out) { *out << c.name; }

class ServerError : public Failover, public ::testing::WithParamInterface<ServerErrorCase> {};

// A heartbeat answered 500 by a registry whose URL holds "5106" drops every
// other candidate: the node goes back to discovery, which brings the same
// registry first again. Any other 500, and a redirect (not followed), fails
// over to the next one at once.
TEST_P(ServerError, HeartbeatAnsweredWithAFailure) {
    const ServerErrorCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-r", "127.0.0.2", c.port, 10}, {"reg-b", "127.0.0.3", 8236, 20}}));
    TestRegistry r, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(r, "127.0.0.2", c.port));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(registeredAt(r));
    const std::string status = std::to_string(c.status);
    r.setFaults(R"([{"path": "/x-nmos/registration/v1.3/health/nodes/*", "status": )" + status +
                R"(, "location": "http://127.0.0.3:8236/x-nmos/registration/v1.3/health/nodes/elsewhere"}])");
    auto failedBeat = [&](const RegistryRequest& q) { return heartbeatAnswered(q, status); };
    if (c.dropsTheOtherCandidates) {
        ASSERT_TRUE(r.waitFor([&](const Requests& log) { return count(log, failedBeat) >= 2; }, kLimit));
        EXPECT_TRUE(b.requests().empty());
    } else {
        ASSERT_TRUE(b.waitFor([](const Requests& log) { return !log.empty(); }, kLimit));
        const Requests atR = r.requests();
        const size_t failed = findFrom(atR, 0, failedBeat);
        ASSERT_LT(failed, atR.size());
        const RegistryRequest next = b.requests().front();
        EXPECT_TRUE(next.isHeartbeat());
        EXPECT_EQ(std::string::npos, next.path.find("elsewhere"));
        EXPECT_LT(next.time - atR[failed].time, 0.5) << "at once";
        EXPECT_EQ(1u, count(atR, failedBeat));
    }
}

const ServerErrorCase kServerErrors[] = {
    {"port_5106", 5106, 500, true}, {"other_port", 8235, 500, false}, {"redirect", 8235, 307, false}};
INSTANTIATE_TEST_SUITE_P(Registry, ServerError, ::testing::ValuesIn(kServerErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failover, NodePostWithoutAnswerIsTriedTwiceThenTheNextRegistryGetsAHeartbeat) {
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-a", "127.0.0.2", 8235, 10}, {"reg-b", "127.0.0.3", 8236, 20}}));
    TestRegistry a, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    a.setFaults(R"([{"method": "POST", "type": "node", "drop": true}])");
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(registeredAt(b));
    const Requests atA = a.requests();
    std::vector<double> attempts;
    for (const RegistryRequest& request : atA) {
        EXPECT_TRUE(request.isHeartbeat() || request.type == "node") << request.path << " " << request.type;
        if (request.type == "node") attempts.push_back(request.time);
    }
    ASSERT_EQ(2u, attempts.size());
    EXPECT_GE(attempts[1] - attempts[0], 0.95);
    EXPECT_LE(attempts[1] - attempts[0], 1.8);
    // The heartbeat goes first: its answer (404) asks for the registration.
    const RegistryRequest first = b.requests().front();
    EXPECT_TRUE(first.isHeartbeat()) << first.path;
    EXPECT_EQ("404", first.status);
    EXPECT_LT(first.time - attempts[1], 0.5);
}

// The registration worker fails over from a while a slow heartbeat to a is
// still out: when that heartbeat fails in turn, the node stays with b, which
// the worker chose meanwhile, rather than moving on to c.
TEST_F(Failover, HeartbeatAnsweredAfterTheWorkerFailedOverLeavesTheNewRegistry) {
    ASSERT_NO_FATAL_FAILURE(
        serve({{"reg-a", "127.0.0.2", 8235, 10}, {"reg-b", "127.0.0.3", 8236, 20}, {"reg-c", "127.0.0.4", 8237, 30}}));
    TestRegistry a, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    // Each node POST is refused after half a second: the two attempts, a
    // second apart, end about 2 s after the first heartbeat.
    const std::string slowRefusal = R"({"method": "POST", "type": "node", "delay": 0.5, "status": 500})";
    a.setFaults("[" + slowRefusal + "]");
    LogCapture log(vantrel::logger::info);
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(a.waitFor([](const Requests& r) { return !heartbeats(r).empty(); }, kLimit));
    // The next heartbeat (1 s after the first) is answered 503 after 1.5 s,
    // half a second after the worker has failed over.
    a.setFaults("[" + slowRefusal +
                R"(, {"path": "/x-nmos/registration/v1.3/health/nodes/*", "delay": 1.5, "status": 503}])");
    ASSERT_TRUE(registeredAt(b));
    ASSERT_TRUE(a.waitFor(
        [](const Requests& r) {
            return count(r, [](const RegistryRequest& q) { return heartbeatAnswered(q, "503"); });
        },
        kLimit));
    EXPECT_EQ(std::string::npos, log.text().find("Registration service address updated to: 127.0.0.4:8237"))
        << log.text();
    EXPECT_TRUE(b.requests().front().isHeartbeat());
}

struct UnexpectedAnswerCase {
    const char* name;
    int status;
    const char* type;  // the document answered so
};

void PrintTo(const UnexpectedAnswerCase& c, std::ostream* out) { *out << c.name; }

class UnexpectedAnswer : public Failover, public ::testing::WithParamInterface<UnexpectedAnswerCase> {};

// A registry (the only one, named by the static entry) that answers a
// registration POST with a status the Registration API does not give there
// has failed: the POST is made once more a second later, then the node goes
// back to discovery, whose back-off (2 s, then 4 s) paces the next attempts.
// A redirect is not followed.
TEST_P(UnexpectedAnswer, IsAFailureRetriedWithBackOff) {
    const UnexpectedAnswerCase& c = GetParam();
    TestRegistry registry;
    ASSERT_NO_FATAL_FAILURE(startRegistry(registry, "127.0.0.1", 8235));
    registry.setFaults(R"([{"method": "POST", "type": ")" + std::string(c.type) + R"(", "status": )" +
                       std::to_string(c.status) + R"(, "location": "http://127.0.0.1:8235/redirected/resource"}])");
    std::string dnsSd = staticRegistry(registry);
    dnsSd.insert(dnsSd.rfind('}'), R"(, "max_retry_interval": 8)");
    ASSERT_NO_FATAL_FAILURE(startNode(dnsSd));
    const std::string type = c.type;
    auto answered = [&](const Requests& log) {
        std::vector<double> times;
        for (const RegistryRequest& request : log)
            if (request.isResourcePost() && request.type == type) times.push_back(request.time);
        return times;
    };
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return answered(log).size() >= 5; }, kLimit));
    const Requests log = registry.requests();
    const std::vector<double> times = answered(log);
    // The retry a second later, then the back-off, then the retry again.
    EXPECT_GE(times[1] - times[0], 0.95);
    EXPECT_LE(times[1] - times[0], 1.8);
    EXPECT_GE(times[2] - times[1], 1.95);
    EXPECT_GE(times[3] - times[2], 0.95);
    EXPECT_GE(times[4] - times[3], 3.95);
    EXPECT_EQ(0u, count(log, [](const RegistryRequest& r) { return r.path.find("/redirected") == 0; }));
    // The document was not taken.
    const std::string answeredSo = type == "node" ? node->id : node->devices().front()->id;
    EXPECT_EQ(0u, registry.held().count(answeredSo));
}

const UnexpectedAnswerCase kUnexpectedAnswers[] = {
    {"node_202", 202, "node"}, {"node_204", 204, "node"},     {"node_301", 301, "node"},
    {"node_307", 307, "node"}, {"device_202", 202, "device"}, {"device_307", 307, "device"},
};
INSTANTIATE_TEST_SUITE_P(Registry, UnexpectedAnswer, ::testing::ValuesIn(kUnexpectedAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failover, HeartbeatWithoutAnswerWithinTheTimeOutFailsOver) {
    ASSERT_NO_FATAL_FAILURE(serve({{"reg-a", "127.0.0.2", 8235, 10}, {"reg-b", "127.0.0.3", 8236, 20}}));
    TestRegistry a, b;
    ASSERT_NO_FATAL_FAILURE(startRegistry(a, "127.0.0.2", 8235));
    ASSERT_NO_FATAL_FAILURE(startRegistry(b, "127.0.0.3", 8236));
    ASSERT_NO_FATAL_FAILURE(startNode(unicastDiscovery()));
    ASSERT_TRUE(registeredAt(a));
    a.setFaults(R"([{"path": "/x-nmos/registration/v1.3/health/nodes/*", "delay": 6}])");
    ASSERT_TRUE(registeredAt(b));
    // The slow heartbeat is logged once the registry answers it, a second after the node gave up.
    ASSERT_TRUE(a.waitFor(
        [](const Requests& log) { return count(log, [](const RegistryRequest& q) { return q.fault; }) > 0; }, kLimit));
    const Requests atA = a.requests();
    const size_t slow = findFrom(atA, 0, [](const RegistryRequest& q) { return q.isHeartbeat() && q.fault; });
    ASSERT_LT(slow, atA.size());
    const double waited = b.requests().front().time - atA[slow].time;
    EXPECT_GE(waited, 4.9) << "the client's 5-second limit";
    EXPECT_LE(waited, 5.8);
}

}  // namespace
