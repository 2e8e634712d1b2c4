// The node's advertisement as python3-zeroconf sees it from another network
// namespace: the instance, its host, port and TXT record (read from the wire),
// re-publication after resource changes, the registered form of the record,
// name collisions and configuration changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery_test_support.h"
#include "mdns_peer.h"
#include "node/node.h"
#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "service_advertiser/service_advertiser/service_advertiser_internal.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "support/wait.h"

using namespace vantrel;
using discovery_test::jsonText;
using discovery_test::jsonTexts;
using discovery_test::kPeerAddress;
using discovery_test::MdnsPeer;
using vantrel::nmos::Node;
using vantrel::nmos::Resource;
using vantrel_test::LogCapture;
using vantrel_test::nodeConfig;
using vantrel_test::RunningNode;
using vantrel_test::TestApplication;

namespace {

// kInstance comes out as "nmos-node-02-00-5E-00-53-01-8080" and kFullName adds a dot and this
// type. The type ends in a dot, so kFullName does too, and the events are compared with it as
// whole strings. kInstance has to stay defined before kFullName, because both are built at
// start-up in the order they are written.
const char* const kNodeType = "_nmos-node._tcp.local.";
const char* const kMac = "02-00-5E-00-53-01";
const std::string kInstance = std::string("nmos-node-") + kMac + "-8080";
const std::string kFullName = kInstance + "." + kNodeType;
constexpr int kPublishMs = 8000;  // probing and announcing take about a second
// Trace lines: a re-publication has run; handed-over settings have been taken up.
constexpr const char* kRepublished = "modifyEvent end\n";
// The tests wait for such lines where the record on the wire need not change, so that there is no
// event of the peer to wait for.
constexpr const char* kConfigApplied = "updateConfigEvent end\n";

// Goes into the node's configuration through nodeConfig. The interface name keeps the
// advertisement on the peer's link. Both enable flags are off, yet every test on this
// configuration expects the node to be advertised.
const char* const kAdvertiserDnsSd =
    R"("dns-sd": {"enable_unicast": false, "enable_multicast": false, "mcast_if_name": "vnode0"})";

// "key=value" strings of a TXT record to the value of one key ("" when absent).
std::string txtValue(const std::vector<std::string>& txt, const std::string& key) {
    // The "=" is part of the comparison, so a key that is only the beginning of another does not
    // match. For the key "ver_snd" the first 8 characters of "ver_snd=7" are compared and "7" is
    // returned. An entry shorter than that simply differs. A key with an empty value gives "" too,
    // so callers cannot tell it from an absent one.
    for (const std::string& entry : txt)
        if (entry.compare(0, key.size() + 1, key + "=") == 0) return entry.substr(key.size() + 1);
    return "";
}

// Keeps the order of the record, so comparing the result with kPublishedKeys checks order as well
// as presence. An entry without "=" comes back whole, since substr then gets npos as its length.
std::vector<std::string> keysOf(const std::vector<std::string>& txt) {
    std::vector<std::string> keys;
    for (const std::string& entry : txt) keys.push_back(entry.substr(0, entry.find('=')));
    return keys;
}

// avahi-core keeps a string list newest first but writes it oldest first:
// the record carries the strings in the order they were added.
const std::vector<std::string> kPublishedKeys = {"api_proto", "api_ver", "api_auth", "ver_slf", "ver_src",
                                                 "ver_flw",   "ver_dvc", "ver_snd",  "ver_rcv"};

// A "txt" event of `instance`: one published (with a time to live) or, when
// `published` is false, one withdrawn (time to live 0).
bool isTxtOf(const cJSON* event, const std::string& instance, bool published) {
    if (jsonText(event, "event") != "txt" || jsonText(event, "name") != instance) return false;
    // Without a numeric "ttl" cJSON returns NaN, which is not greater than 0, so such an event
    // counts as a withdrawal.
    return (cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "ttl")) > 0) == published;
}

// The peer browses before a node exists, so a test can look at the advertisement from its first
// announcement on. Events are addressed by their index: a test notes peer.events().size() before
// it changes something and passes that number as `from`, which keeps earlier records from
// satisfying a wait or being counted.
class Advertiser : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(peer.browse(kNodeType));
    }
    void TearDown() override {
        // RunningNode works on `node`, so it has to go before the node is destroyed. GoogleTest
        // calls TearDown even after an ASSERT in SetUp has failed, and `node` is then still null.
        running.reset();
        if (node) nmos::nmos_node_destroy(node);
    }

    // `nodeMembers` is JSON text added to the node's configuration. The interface carries kMac
    // because the instance name contains it; another MAC here would make kFullName match nothing.
    // An ASSERT that fails in here leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void startNode(const std::string& nodeMembers = "") {
        application.interfaces = {{"vnode0", discovery_test::kLinkAddress, kMac}};
        node = vantrel_test::createNode(application, {nodeConfig(nodeMembers, kAdvertiserDnsSd)});
        ASSERT_TRUE(nmos::nmos_node_finish_config(node));
        running = std::make_unique<RunningNode>(node);
        ASSERT_TRUE(running->waitUntilRunning());
    }

    // The next TXT record of our instance (from event `from` on) with a
    // time to live, that is, one published rather than withdrawn.
    std::vector<std::string> publishedTxt(
        size_t from, const std::string& instance = kFullName,
        const std::function<bool(const std::vector<std::string>&)>& wanted = [](const std::vector<std::string>&) {
            return true;
        }) {
        // Receives the JSON text of the matching event. `wanted` lets a caller skip records that
        // are still on the way to the expected state, such as one with an older counter.
        std::string found;
        const bool seen = peer.waitFor(
            [&](const cJSON* event) { return isTxtOf(event, instance, true) && wanted(jsonTexts(event, "txt")); },
            kPublishMs, &found, from);
        if (!seen) {
            // ASSERT macros cannot be used in a function that returns a value, so a timeout is
            // recorded here and an empty record returned. Callers that pass a counter to std::stoi
            // check for the empty record first, as std::stoi throws on "".
            ADD_FAILURE() << "no TXT record for " << instance;
            return {};
        }
        cJSON* event = cJSON_Parse(found.c_str());
        // The strings are copied out of the parsed event, so they outlive the cJSON_Delete that
        // follows.
        std::vector<std::string> txt = jsonTexts(event, "txt");
        cJSON_Delete(event);
        return txt;
    }

    // Each event read so far, from the `from`th on.
    void forEachEvent(size_t from, const std::function<void(const cJSON*)>& visit) {
        // The event is freed as soon as `visit` returns, so a visitor must copy what it keeps. A
        // `return` inside a visitor skips only that event, not the rest of the walk.
        for (size_t i = from; i < peer.events().size(); ++i) {
            cJSON* event = cJSON_Parse(peer.events()[i].c_str());
            visit(event);
            cJSON_Delete(event);
        }
    }

    // Distinct TXT records published from event `from` on.
    std::vector<std::vector<std::string>> distinctTxt(size_t from) {
        std::vector<std::vector<std::string>> records;
        forEachEvent(from, [&records](const cJSON* event) {
            if (!isTxtOf(event, kFullName, true)) return;
            std::vector<std::string> txt = jsonTexts(event, "txt");
            // Only neighbours are compared: records A, A, B, A give A, B, A. Repeated
            // announcements of one record therefore count once, while a record that changes and
            // changes back is still noticed.
            if (records.empty() || records.back() != txt) records.push_back(txt);
        });
        return records;
    }

    // Counts each TXT event with time to live 0 separately, repeats included. The tests use it to
    // show that there was none.
    size_t withdrawals(size_t from) {
        size_t count = 0;
        forEachEvent(from, [&count](const cJSON* event) { count += isTxtOf(event, kFullName, false) ? 1 : 0; });
        return count;
    }

    MdnsPeer peer;
    TestApplication application;
    Node* node = nullptr;
    std::unique_ptr<RunningNode> running;
};

TEST_F(Advertiser, ZeroconfSeesTheNodeInstanceWithItsRecordInOrder) {
    // Made before the node starts, so that messages logged during start-up are captured too.
    LogCapture log(vantrel::logger::info);
    ASSERT_NO_FATAL_FAILURE(startNode());
    std::string found;
    ASSERT_TRUE(peer.waitFor(
        [](const cJSON* event) {
            return jsonText(event, "event") == "service" && jsonText(event, "name") == kFullName;
        },
        kPublishMs, &found))
        << ::testing::PrintToString(peer.events());
    cJSON* service = cJSON_Parse(found.c_str());
    EXPECT_EQ(8080, cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(service, "port")));
    EXPECT_EQ(kInstance + ".local.", jsonText(service, "server"));
    const std::vector<std::string> addresses = jsonTexts(service, "addresses");
    // The peer may list several addresses, so the link address only has to be among them.
    EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), discovery_test::kLinkAddress))
        << ::testing::PrintToString(addresses);
    const std::vector<std::string> txt = jsonTexts(service, "txt");
    cJSON_Delete(service);
    EXPECT_EQ(kPublishedKeys, keysOf(txt));
    EXPECT_EQ("false", txtValue(txt, "api_auth"));
    EXPECT_EQ("v1.2,v1.3", txtValue(txt, "api_ver"));
    EXPECT_EQ("http", txtValue(txt, "api_proto"));
    for (const char* key : {"ver_rcv", "ver_snd", "ver_dvc", "ver_flw", "ver_src", "ver_slf"}) {
        const std::string value = txtValue(txt, key);
        // This has to stop the test, because std::stoi below throws on an empty string.
        ASSERT_FALSE(value.empty()) << key;
        // Converting to a number and back exposes other spellings: "07" becomes 7 and then "7",
        // which differs from the published text.
        EXPECT_EQ(std::to_string(std::stoi(value)), value) << key << ": decimal without leading zeros";
        EXPECT_LE(std::stoi(value), 255) << key;
    }
    EXPECT_TRUE(log.contains("Service '" + kInstance + "' successfully established.\n")) << log.text();
    // Only the configured interface: loopback stays quiet.
    EXPECT_TRUE(log.contains("interface vnode0.IPv4")) << log.text();
    EXPECT_FALSE(log.contains("interface lo.IPv4")) << log.text();
}

// Ten updates about 4 ms apart must end in one new record that already holds all ten increments,
// with no intermediate value published and no withdrawal before it.
TEST_F(Advertiser, BurstOfChangesIsPublishedOnceWithEveryIncrement) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    const std::vector<std::string> before = publishedTxt(0);
    ASSERT_FALSE(before.empty());
    // Late announcements of the old record have to be read before `mark` is taken; after it they
    // would count as a second distinct record.
    peer.drain(1500);  // the first announcements
    const int senders = std::stoi(txtValue(before, "ver_snd"));
    const size_t mark = peer.events().size();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Sender);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // One publication can be demanded only of a short burst. If a slow machine stretched these
    // calls, several records could be right, so the test stops here instead of misjudging them.
    ASSERT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    // The counter is kept modulo 256: starting at 250, ten changes give 260 % 256 = 4.
    const std::string expected = std::to_string((senders + 10) % 256);
    const std::vector<std::string> after = publishedTxt(
        mark, kFullName, [&](const std::vector<std::string>& txt) { return txtValue(txt, "ver_snd") == expected; });
    EXPECT_EQ(txtValue(before, "ver_rcv"), txtValue(after, "ver_rcv"));
    EXPECT_EQ(txtValue(before, "ver_slf"), txtValue(after, "ver_slf"));
    peer.drain(1500);
    EXPECT_EQ(0u, withdrawals(mark)) << "updated in place";
    EXPECT_EQ(1u, distinctTxt(mark).size()) << ::testing::PrintToString(distinctTxt(mark));
}

// Drives the receiver counter up to its highest value, takes one more step, and then sends an
// update whose type must leave the record as it is.
TEST_F(Advertiser, CounterWrapsFrom255To0AndOtherTypesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    const std::vector<std::string> before = publishedTxt(0);
    ASSERT_FALSE(before.empty());
    const int receivers = std::stoi(txtValue(before, "ver_rcv"));
    // Starting from 250, for example, this makes five calls and leaves the counter at 255.
    // Intermediate values may or may not be published, so the wait below asks only for 255.
    for (int i = receivers; i < 255; ++i)
        service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Receiver);
    size_t mark = peer.events().size();
    publishedTxt(mark, kFullName,
                 [](const std::vector<std::string>& txt) { return txtValue(txt, "ver_rcv") == "255"; });
    mark = peer.events().size();
    service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Receiver);
    publishedTxt(mark, kFullName, [](const std::vector<std::string>& txt) { return txtValue(txt, "ver_rcv") == "0"; });

    peer.drain(1500);
    mark = peer.events().size();
    // The list has at least one entry, because `before` was found among the same events, so back()
    // is valid.
    const std::vector<std::string> current = distinctTxt(0).back();
    service_advertiser_update_txt(node->serviceAdvertiser, static_cast<Resource::Type>(42));
    peer.drain(1500);
    EXPECT_EQ(0u, withdrawals(mark));
    const std::vector<std::vector<std::string>> since = distinctTxt(mark);
    // The unchanged record may be announced again, or nothing may be sent at all. Anything else,
    // even one different string, fails.
    EXPECT_TRUE(since.empty() || since == std::vector<std::vector<std::string>>{current})
        << ::testing::PrintToString(since);
}

// A run of 30 changes 0.3 s apart, as when a controller sets up senders one
// after the other: the record is updated in place, so the instance stays
// resolvable and nothing is withdrawn; changed records go out at least a
// second apart and at most ten a minute, and the last one carries the last
// change. Nothing is probed again either.
TEST_F(Advertiser, RunOfChangesKeepsTheInstanceResolvableAndEndsWithTheLastChange) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    const std::vector<std::string> before = publishedTxt(0);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(peer.sniff(kInstance));
    ASSERT_TRUE(peer.watch(kNodeType, kFullName, 200));
    const size_t mark = peer.events().size();
    // 240 would become 270 % 256 = 14. Thirty steps are fewer than 256, so no earlier change of
    // the run gives the same value, and seeing it means that the last change has arrived.
    const std::string last = std::to_string((std::stoi(txtValue(before, "ver_snd")) + 30) % 256);
    for (int i = 0; i < 30; ++i) {
        service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Sender);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pace of the changes
    }
    const auto carriesLast = [&](const cJSON* event, const char* kind) {
        return jsonText(event, "event") == kind && txtValue(jsonTexts(event, "txt"), "ver_snd") == last;
    };
    // The peer must have both heard the last change and resolved it before the events are
    // evaluated, otherwise the walk below could miss the end of the run.
    ASSERT_TRUE(
        peer.waitFor([&](const cJSON* event) { return carriesLast(event, "heard"); }, kPublishMs, nullptr, mark))
        << "the last change is announced";
    ASSERT_TRUE(
        peer.waitFor([&](const cJSON* event) { return carriesLast(event, "resolved"); }, kPublishMs, nullptr, mark))
        << "and resolved";

    size_t resolved = 0;
    std::vector<std::pair<double, std::string>> announced;  // each new TXT record heard, with its time
    forEachEvent(mark, [&](const cJSON* event) {
        const std::string kind = jsonText(event, "event");
        if (kind == "resolved") {
            ++resolved;
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(event, "ok")))
                << "unresolvable at " << cJSON_PrintUnformatted(event);
        }
        EXPECT_NE("removed", kind);
        if (kind != "heard") return;
        // This check and the next apply to heard records of every type, not only TXT, so a goodbye
        // or a new probe for any of them fails the test.
        EXPECT_GT(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "ttl")), 0)
            << "goodbye: " << jsonText(event, "type") << " " << jsonText(event, "name");
        EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(event, "probe")))
            << "probed again: " << jsonText(event, "type") << " " << jsonText(event, "name");
        const std::string snd = txtValue(jsonTexts(event, "txt"), "ver_snd");
        // A record is noted when its value differs from the one before. Value 7 heard at 0.0 s and
        // 1.0 s, then 9 at 2.5 s, gives two entries 2.5 s apart, so repeats neither add to the
        // count nor shorten the gaps.
        if (jsonText(event, "type") == "TXT" && (announced.empty() || announced.back().second != snd))
            announced.emplace_back(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "time")), snd);
    });
    // The changes alone take at least 30 times 0.3 s, that is 9 s. Without a lower limit the "ok"
    // check above would also pass if nothing had been resolved at all.
    EXPECT_GT(resolved, 20u);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(last, announced.back().second);
    EXPECT_LE(announced.size(), 10u) << "in about ten seconds";
    // The times are those noted by the peer, so the limit is a little under a second. The
    // throttle's own test expects 1250 ms between announcements, which leaves room for delays in
    // delivery.
    for (size_t i = 1; i < announced.size(); ++i)
        EXPECT_GE(announced[i].first - announced[i - 1].first, 0.95)
            << "ver_snd " << announced[i - 1].second << " then " << announced[i].second;
}

// Follows the record from nine strings to three and back. The counters disappear while the node is
// registered, but a change made in that time must show once they return.
TEST_F(Advertiser, RegisteredNodePublishesNoVersionCounters) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startNode());
    const std::vector<std::string> before = publishedTxt(0);
    ASSERT_FALSE(before.empty());
    size_t mark = peer.events().size();
    service_advertiser_set_registered(node->serviceAdvertiser, true);
    // The wait looks only at the number of strings, three being what remains without the six
    // counters. The comparison that follows checks their content and order.
    const std::vector<std::string> registered =
        publishedTxt(mark, kFullName, [](const std::vector<std::string>& txt) { return txt.size() == 3; });
    EXPECT_EQ((std::vector<std::string>{"api_proto=http", "api_ver=v1.2,v1.3", "api_auth=false"}), registered);

    // Changes while registered still count; the record stays without them.
    mark = peer.events().size();
    // The line may have been logged several times by now, so the count is read before the update
    // and the test waits for it to grow. The record itself does not change here and cannot serve
    // as the signal.
    const size_t republished = log.occurrences(kRepublished);
    service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Flow);
    ASSERT_TRUE(vantrel_test::waitUntil([&] { return log.occurrences(kRepublished) > republished; },
                                        std::chrono::milliseconds(kPublishMs)));
    forEachEvent(mark, [](const cJSON* event) {
        // Another announcement of the three-string record is allowed; only a published record of a
        // different size is an error.
        EXPECT_FALSE(isTxtOf(event, kFullName, true) && jsonTexts(event, "txt").size() != 3)
            << "counters while registered: " << ::testing::PrintToString(jsonTexts(event, "txt"));
    });
    mark = peer.events().size();
    service_advertiser_set_registered(node->serviceAdvertiser, false);
    const std::vector<std::string> back =
        publishedTxt(mark, kFullName, [](const std::vector<std::string>& txt) { return txt.size() == 9; });
    EXPECT_EQ(kPublishedKeys, keysOf(back));
    // The one Flow change made while registered must be included: 255 before means "0" now. The
    // sender counter, which was not touched, has to come back as it was.
    EXPECT_EQ(std::to_string((std::stoi(txtValue(before, "ver_flw")) + 1) % 256), txtValue(back, "ver_flw"));
    EXPECT_EQ(txtValue(before, "ver_snd"), txtValue(back, "ver_snd"));
}

TEST_F(Advertiser, SecureNodeAdvertisesHttps) {
    ASSERT_NO_FATAL_FAILURE(startNode(R"("secure": true)"));
    // If no record appears, publishedTxt returns an empty one and txtValue gives "", so the
    // comparison fails without a crash.
    EXPECT_EQ("https", txtValue(publishedTxt(0), "api_proto"));
}

TEST_F(Advertiser, NameTakenOnTheNetworkIsRenamedAndPublishedAgain) {
    // The peer takes the name before the node starts, so the node is the one that finds it in use
    // and has to give way.
    ASSERT_TRUE(
        peer.registerService(kPeerAddress, kNodeType, kInstance, 9999, "other-host.local.", {{"api_proto", "http"}}));
    LogCapture log(vantrel::logger::info);
    ASSERT_NO_FATAL_FAILURE(startNode());
    // Avahi forms the alternative to a service name by appending " #2". The new name is expected
    // both on the network and in the log.
    const std::string renamed = kInstance + " #2";
    const std::vector<std::string> txt = publishedTxt(0, renamed + "." + kNodeType);
    EXPECT_EQ(kPublishedKeys, keysOf(txt));
    EXPECT_TRUE(log.contains("Service name collision, renaming service to '" + renamed + "'\n")) << log.text();
}

TEST_F(Advertiser, ChangedSettingsRebuildTheServerAndCallTheListeners) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    ASSERT_FALSE(publishedTxt(0).empty());
    // Atomic because the listener may be called on a thread other than the one that reads the
    // count here.
    std::atomic<int> calls{0};
    service_advertiser_add_config_listener(node->serviceAdvertiser, [&calls] { ++calls; });
    // Read back from the node's own configuration, so it equals the settings the advertiser
    // already runs with. That makes the first update one without a difference.
    const ServiceAdvertiserConfig current =
        service_advertiser_config_from_json(cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "dns-sd"));
    EXPECT_EQ("vnode0", current.mcastIfName);
    {
        LogCapture log;
        service_advertiser_update_config(node->serviceAdvertiser, current);
        // A count of 0 means something only after the settings have been taken up; checked at
        // once, it would also hold if the listener were about to be called.
        ASSERT_TRUE(vantrel_test::waitUntil([&] { return log.contains(kConfigApplied); }));
        EXPECT_EQ(0, calls) << "the same settings change nothing";
    }

    ServiceAdvertiserConfig loopback = current;
    // Only the interface name differs from the current settings, which is enough to require a new
    // server.
    loopback.mcastIfName = "lo";
    const size_t mark = peer.events().size();
    service_advertiser_update_config(node->serviceAdvertiser, loopback);
    ASSERT_TRUE(peer.waitFor(
        [](const cJSON* event) {
            return jsonText(event, "event") == "removed" && jsonText(event, "name") == kFullName;
        },
        kPublishMs, nullptr, mark))
        << "the link no longer sees the node";
    // The old server's goodbye goes out before the new server is made and the
    // listeners are called.
    EXPECT_TRUE(discovery_test::waitUntil([&calls] { return calls == 1; }));
    service_advertiser_update_config(node->serviceAdvertiser, current);
    EXPECT_FALSE(publishedTxt(mark).empty()) << "and sees it again";
    // Exactly two calls: one for the move to "lo" and one for the way back, none for the unchanged
    // settings.
    EXPECT_TRUE(discovery_test::waitUntil([&calls] { return calls == 2; }));
}

// Without a node interface the name has an empty MAC part; the advertiser is
// driven on its own here, on the node object's globals.
TEST(AdvertiserName, NodeWithoutInterfacesAndPlainFailures) {
    MdnsPeer peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(peer.browse(kNodeType));
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    // nmos_node_finish_config is not called in this test, so the port is set by hand. With an
    // empty MAC the name becomes "nmos-node-" followed by "-8080", hence the two hyphens in the
    // expected text.
    node->port = 8080;
    ServiceAdvertiserConfig config;
    config.flags = SERVICE_DISCOVERY_USE_IPV4;
    config.mcastIfName = "vnode0";
    LogCapture log;
    // Started directly with the settings built above, not with those of the node's JSON
    // configuration.
    ASSERT_TRUE(service_advertiser_start(node->serviceAdvertiser, config));
    EXPECT_TRUE(peer.waitFor(
        [](const cJSON* event) {
            return jsonText(event, "event") == "service" &&
                   jsonText(event, "name") == std::string("nmos-node--8080.") + kNodeType;
        },
        kPublishMs))
        << ::testing::PrintToString(peer.events());
    // An interface the system does not have: every re-publication says so.
    ServiceAdvertiserConfig missing = config;
    missing.mcastIfName = "nosuch0";
    service_advertiser_update_config(node->serviceAdvertiser, missing);
    const auto failures = [&log] { return log.occurrences("if_nametoindex() failed\n"); };
    // The first failure must be in the log before the next update is sent, so that each of the two
    // attempts can be counted on its own.
    EXPECT_TRUE(vantrel_test::waitUntil([&] { return failures() == 1; }, std::chrono::milliseconds(kPublishMs)))
        << log.text();
    const size_t republished = log.occurrences(kRepublished);
    service_advertiser_update_txt(node->serviceAdvertiser, Resource::Type::Node);
    EXPECT_TRUE(vantrel_test::waitUntil([&] { return log.occurrences(kRepublished) > republished; },
                                        std::chrono::milliseconds(kPublishMs)));
    // The trace line shows that the second attempt has run, so exactly one failure must have been
    // added to the first.
    EXPECT_EQ(2u, failures()) << log.text();
    nmos::nmos_node_destroy(node);
}

// A failure (an entry group that fails, a host name that cannot be changed)
// ends the advertiser's loop; the node goes on changing resources. Their
// re-publications are dropped from then on, not kept until destroy.
TEST(AdvertiserAfterItsLoopEnded, LaterChangesAreNotKept) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ServiceAdvertiser* advertiser = node->serviceAdvertiser;
    ServiceAdvertiserConfig config;
    config.flags = SERVICE_DISCOVERY_USE_IPV4;
    config.mcastIfName = "lo";
    ASSERT_TRUE(service_advertiser_start(advertiser, config));
    // As the failure paths do, on the loop.
    advertiser->loop.runOnLoop([advertiser] { avahi_simple_poll_quit(advertiser->loop.poll()); });
    // Returns once the loop has ended. The updates below have to come after that, since work given
    // to a running loop would be carried out instead of dropped.
    service_advertiser_wait(advertiser);

    for (int i = 0; i < 1000; ++i) service_advertiser_update_txt(advertiser, Resource::Type::Sender);
    service_advertiser_set_registered(advertiser, true);
    // Counts the owners of a piece of work. The posted function holds a copy of this pointer: if
    // it were kept in the queue the count would be 2, and once it is dropped only this variable is
    // left.
    const auto kept = std::make_shared<int>(0);
    advertiser->loop.handoff.post([kept] {});
    EXPECT_EQ(1, kept.use_count()) << "work handed to the ended loop is kept";
    nmos::nmos_node_destroy(node);
}

}  // namespace
