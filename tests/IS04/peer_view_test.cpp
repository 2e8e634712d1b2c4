// The peer view against peers of our own (peer_node.py) on loopback: what the
// host is told of a peer, the scans that keep or drop it, the change marks,
// hostile answers, the secure node's verified https reads, and the stop.
// Deliveries are handed to the peer view directly (discovery is off); the
// multicast path across namespaces is peer_network_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "IS04/is04_internal.h"
#include "discovery_test_support.h"
#include "IS04/peer_reader_internal.h"
#include "peer_view_fixture.h"
#include "support/command.h"
#include "support/isolation.h"
#include "support/schema_check.h"
#include "util/scoped_mount.h"

using namespace is04_test;
using vantrel::ServiceInfo;
using vantrel::nmos::System;
using vantrel::nmos::TransportParam;

namespace {

// API roots carry no scheme, host or port, because the same strings serve as keys for the answers
// a test overrides and as the text looked up in a peer's request log.
const std::string kNodeApi = "/x-nmos/node/v1.3";
const std::string kConnectionApi = "/x-nmos/connection/v1.1/single";
// Built from kConnectionApi, so it has to stay below it: namespace-scope objects in one source
// file are initialised in the order they are defined.
const std::string kVideoStaged = kConnectionApi + "/senders/" + kVideoSender + "/staged";
const std::string kVideoFile = kConnectionApi + "/senders/" + kVideoSender + "/transportfile";

// Compares whole paths, so "/senders" and "/senders/" count as different requests. The log is
// taken into a local first, so that both iterators belong to the same vector. A false result says
// only that the request has not come so far; it means "not read" once the scan is over.
bool requested(const PeerNode& peer, const std::string& path) {
    const std::vector<std::string> paths = peer.requestedPaths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST_F(PeerViewTest, HostIsToldThePeerWithItsSendersAndReceivers) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& b = startPeer("127.0.0.2", peerB());
    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port())}));

    const std::vector<System::PeerNodesChanged> told = toldSets();
    // One scan that finds one new peer makes one call to the host, however many documents were
    // read for it.
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(3, told[0].kind);
    EXPECT_EQ(nullptr, told[0].resource);
    // Checked before at(), which throws on a missing key and would end the test with an exception
    // instead of a readable failure.
    ASSERT_EQ(1u, told[0].nodes.count(b.key()));
    expectPeerB(told[0].nodes.at(b.key()), "127.0.0.2", b.port());

    // The set handed to the host and the record found by key go through the same helper, so the
    // two ways of learning about a peer cannot drift apart unnoticed.
    std::optional<System::NodeServiceInfo> looked = record(b.key());
    ASSERT_TRUE(looked);
    expectPeerB(*looked, "127.0.0.2", b.port());
    // A key without a record leaves the host's record as it was; the bare
    // address is no key.
    for (const std::string& key : {"127.0.0.77:" + std::to_string(b.port()), b.address()}) {
        // The label is set beforehand so that a failed lookup which still cleared or overwrote the
        // caller's record would show.
        System::NodeServiceInfo untouched;
        untouched.label = "kept";
        EXPECT_FALSE(vantrel::is04_get_node_service_info(node, key, untouched)) << key;
        EXPECT_EQ("kept", untouched.label);
    }
    // The audio sender's fixed destination needs no transport file.
    EXPECT_TRUE(requested(b, kVideoFile));
    EXPECT_FALSE(requested(b, kConnectionApi + "/senders/" + kAudioSender + "/transportfile"));
}

// The canned documents the tests' peer serves are valid NMOS documents.
TEST_F(PeerViewTest, CannedPeerDocumentsAreSchemaValid) {
    VANTREL_REQUIRE_SCHEMAS();
    // No node is started here: curl asks the peer directly, so a failure points at the canned
    // documents and not at the code that reads them.
    PeerNode& b = startPeer("127.0.0.2", peerB());
    const std::string base = "http://127.0.0.2:" + std::to_string(b.port());
    const struct {
        std::string path;
        const char* schema;
    } documents[] = {
        {kNodeApi + "/self", "is-04/v1.3/node.json"},
        {kNodeApi + "/devices", "is-04/v1.3/devices.json"},
        {kNodeApi + "/senders", "is-04/v1.3/senders.json"},
        {kNodeApi + "/receivers", "is-04/v1.3/receivers.json"},
        {kNodeApi + "/flows", "is-04/v1.3/flows.json"},
        {"/x-nmos/node/v1.2/self", "is-04/v1.2/node.json"},
        {kVideoStaged, "is-05/v1.1/sender-response-schema.json"},
        {kConnectionApi + "/receivers/" + kVideoReceiver + "/staged", "is-05/v1.1/receiver-response-schema.json"},
    };
    // schemaErrors gives back text, and an empty text means the document passed. EXPECT lets the
    // loop go on, so one run reports every document that does not match. The single quotes keep
    // the shell from touching the URL.
    for (const auto& document : documents)
        EXPECT_EQ("",
                  vantrel_test::schemaErrors(vantrel_test::runCurl("'" + base + document.path + "'"), document.schema))
            << document.path;
}

// Scans count whatever they deliver: one that brings only the node's own
// addresses reads nothing, yet every known peer misses it; a peer last seen in
// scan 1 is known through scan 4 and dropped, with a call to the host, in
// scan 5. Without deliveries nothing is dropped.
TEST_F(PeerViewTest, OwnAddressesAreSkippedAndAPeerGoesAfterFourMissedScans) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& b = startPeer("127.0.0.2", peerB());
    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port())}));
    ASSERT_TRUE(record(b.key()));
    // Baseline taken after the first full read. Comparing against it later proves that no request
    // at all was made, which a search for single paths could not.
    const size_t requests = b.requestedPaths().size();

    // Time alone scans nothing: without a delivery no scan comes.
    EXPECT_FALSE(waitForScans(scans() + 1, std::chrono::seconds(2))) << "a scan without a delivery";
    ASSERT_TRUE(record(b.key()));
    EXPECT_EQ(0, record(b.key())->missedCount);

    // Both entries carry B's port, so only the address tells them from B's own key. Neither may be
    // read, nor count as a sighting of B.
    const std::vector<ServiceInfo> ownOnly = {peerService("127.0.0.1", b.port()), peerService("127.0.0.9", b.port())};
    // The first scan delivered B, so pass `missed` is scan missed + 1: after scans 2, 3 and 4 the
    // count reads 1, 2 and 3 and the record is still there.
    for (int missed = 1; missed <= 3; ++missed) {
        ASSERT_NO_FATAL_FAILURE(scan(ownOnly));
        ASSERT_TRUE(record(b.key())) << "scan " << missed + 1;
        EXPECT_EQ(missed, record(b.key())->missedCount);
        // A rising missed count alone is no change for the host: the one call from the first scan
        // stays the only one.
        EXPECT_EQ(1u, toldSets().size()) << "no change, no call";
    }
    EXPECT_EQ(requests, b.requestedPaths().size()) << "nothing is read";
    // Three scans with two own addresses each give 3 * 2 = 6 skip lines.
    EXPECT_GE(log.occurrences("The IP address is same as self ip, skip it...\n"), 6u);

    // The fourth miss in a row, scan 5, removes the record.
    ASSERT_NO_FATAL_FAILURE(scan(ownOnly));
    EXPECT_FALSE(record(b.key()));
    const std::vector<System::PeerNodesChanged> told = toldSets();
    ASSERT_EQ(2u, told.size());
    // The host receives the whole set of peers that remain, not a list of the removed ones, so
    // dropping the only peer is told as an empty set.
    EXPECT_TRUE(told[1].nodes.empty());
}

// A peer is read when it is new or discovery marks it changed; a delivery
// brings its missed count back to 0 either way; a node delivered once per
// version in one delivery is read once, with the version delivered first.
TEST_F(PeerViewTest, ChangeMarksDecideWhatIsReadAgain) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& b = startPeer("127.0.0.2", peerB());
    // Not marked, but without a record: read all the same.
    ASSERT_NO_FATAL_FAILURE(
        scan({peerService(b.address(), b.port(), false), peerService(b.address(), b.port(), false, "v1.2")}));
    ASSERT_TRUE(record(b.key()));
    EXPECT_TRUE(requested(b, kNodeApi + "/self"));
    EXPECT_FALSE(requested(b, "/x-nmos/node/v1.2/self"));

    // Changes what the running peer serves without moving it: address and port stay, and with them
    // the key, so the node has no way to notice until it reads again.
    ASSERT_TRUE(b.describe(peerB("B renamed", "B program")));
    // A scan without B raises its missed count to 1. Without this step the later check for 0 would
    // hold even if a delivery never reset the count.
    ASSERT_NO_FATAL_FAILURE(scan({peerService("127.0.0.1", 8080)}));
    EXPECT_EQ(1, record(b.key())->missedCount);
    const size_t requests = b.requestedPaths().size();
    // Delivered unmarked with a record in place: the count goes back to 0, but nothing is
    // requested. The label therefore stays "B" although the peer already answers "B renamed", and
    // the host gets no call.
    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port(), false)}));
    EXPECT_EQ(requests, b.requestedPaths().size());
    EXPECT_EQ("B", record(b.key())->label);
    EXPECT_EQ(0, record(b.key())->missedCount);
    EXPECT_EQ(1u, toldSets().size());

    // The same delivery with the mark set is what triggers the read, and the new content brings
    // the second call to the host.
    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port(), true)}));
    EXPECT_EQ("B renamed", record(b.key())->label);
    const std::vector<System::PeerNodesChanged> told = toldSets();
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ("B renamed", told[1].nodes.at(b.key()).label);
}

// Nodes behind one address are peers of their own, each read from its own
// port and known by "address:port": one that is no longer delivered goes after
// four scans while the others stay, and a change mark on one reads that one
// again, and no other.
TEST_F(PeerViewTest, NodesBehindOneAddressAreEachAPeerOfTheirOwn) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    // Holds pointers into the peers the fixture started, index for index with `services`; the
    // tests below rely on that shared order.
    std::vector<PeerNode*> shared;
    std::vector<ServiceInfo> services;
    for (int i = 1; i <= 5; ++i) {
        PeerNode& peer = startPeer("127.0.0.2", peerB("N" + std::to_string(i)));
        ServiceInfo service = peerService(peer.address(), peer.port());
        service.name = "n" + std::to_string(i) + "._nmos-node._tcp.local";
        shared.push_back(&peer);
        services.push_back(service);
    }
    // startPeer returns a reference and so cannot abort this test by itself. Any failure recorded
    // while the five peers were started stops it here, before their keys and ports are used.
    ASSERT_FALSE(HasFailure());
    // Counts reads of the v1.3 self document. Since a full read of a peer starts there, the count
    // tells how many times a peer was read.
    const auto selfReads = [](const PeerNode& peer) {
        const std::vector<std::string> paths = peer.requestedPaths();
        return std::count(paths.begin(), paths.end(), kNodeApi + "/self");
    };
    ASSERT_NO_FATAL_FAILURE(scan(services));
    std::vector<System::PeerNodesChanged> told = toldSets();
    // Five new peers in one delivery are told in one call that holds all five, not in five calls.
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(5u, told[0].nodes.size());
    for (size_t i = 0; i < shared.size(); ++i) {
        const PeerNode& peer = *shared[i];
        SCOPED_TRACE(peer.key());
        ASSERT_EQ(1u, told[0].nodes.count(peer.key()));
        expectPeerB(told[0].nodes.at(peer.key()), peer.address(), peer.port(), "N" + std::to_string(i + 1));
        EXPECT_EQ(1, selfReads(peer));
        ASSERT_TRUE(record(peer.key()));
        EXPECT_EQ("N" + std::to_string(i + 1), record(peer.key())->label);
    }

    // A copy of the first four entries in their old order, so index 2 is still the peer called N3
    // when its mark is set further down.
    std::vector<ServiceInfo> withoutLast(services.begin(), services.end() - 1);
    // With the marks cleared, the following scans only confirm the four and do not read them
    // again; the read counts at the end depend on it.
    for (ServiceInfo& service : withoutLast) service.changed = false;
    for (int missed = 1; missed <= 3; ++missed) ASSERT_NO_FATAL_FAILURE(scan(withoutLast));
    // After three misses the fifth peer is still known with a count of 3, while its neighbours on
    // the same address stay at 0: the count belongs to address and port together. The next scan is
    // the fourth miss and drops it.
    ASSERT_TRUE(record(shared.back()->key()));
    EXPECT_EQ(3, record(shared.back()->key())->missedCount);
    EXPECT_EQ(0, record(shared.front()->key())->missedCount);
    ASSERT_NO_FATAL_FAILURE(scan(withoutLast));
    EXPECT_FALSE(record(shared.back()->key()));
    told = toldSets();
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(4u, told[1].nodes.size());
    EXPECT_EQ(0u, told[1].nodes.count(shared.back()->key()));

    PeerNode& third = *shared[2];
    ASSERT_TRUE(third.describe(peerB("N3 renamed")));
    // Only this entry is marked, after the peer has begun to serve its new label, so the coming
    // scan reads N3 and leaves the others alone.
    withoutLast[2].changed = true;
    ASSERT_NO_FATAL_FAILURE(scan(withoutLast));
    EXPECT_EQ("N3 renamed", record(third.key())->label);
    // N3 was read when found and once more when marked, which makes 2; the others stay at 1. The
    // dropped fifth peer is counted too, since its own request log outlives the record the node
    // had of it.
    for (const PeerNode* peer : shared) EXPECT_EQ(peer == &third ? 2 : 1, selfReads(*peer)) << peer->key();
}

// A peer whose self, devices or lists cannot be read is not stored, and the
// host is told all the same; without a record it is read again at the next
// scan, while one with a record keeps it.
TEST_F(PeerViewTest, APeerThatCannotBeReadIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    // Answers its self document with text that is no JSON; the other documents are the usual ones,
    // so the failure lies in self alone.
    PeerNode& broken = startPeer("127.0.0.3", peerB("F", "F", answerAt(kNodeApi + "/self", R"({"text": "<html>"})")));
    PeerNode& b = startPeer("127.0.0.2", peerB());
    // Delivered without a change mark on purpose: what gets it read, now and in the next scan, is
    // that it has no record.
    ASSERT_NO_FATAL_FAILURE(scan({peerService(broken.address(), broken.port(), false)}));
    EXPECT_FALSE(record(broken.key()));
    ASSERT_EQ(1u, toldSets().size());
    EXPECT_TRUE(toldSets()[0].nodes.empty());
    const size_t selfReads = broken.requestedPaths().size();
    ASSERT_NO_FATAL_FAILURE(scan({peerService(broken.address(), broken.port(), false)}));
    // Exactly one request more: the read ends at the self document, and the devices and lists are
    // not asked for once that has failed.
    EXPECT_EQ(selfReads + 1, broken.requestedPaths().size());

    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port())}));
    // Self now carries the new label and reads well, but devices is an object where a list is
    // needed. The old record must survive whole, so the check below expects the label "B" and not
    // a mix of new self and old devices.
    ASSERT_TRUE(b.describe(peerB("B renamed", "B", answerAt(kNodeApi + "/devices", R"({"json": {}})"))));
    ASSERT_NO_FATAL_FAILURE(scan({peerService(b.address(), b.port())}));
    ASSERT_TRUE(record(b.key()));
    expectPeerB(*record(b.key()), "127.0.0.2", b.port());
    // Two calls came from the two scans of the broken peer, one from B being found and one from
    // the marked read of B that failed: 2 + 1 + 1 = 4.
    EXPECT_EQ(4u, toldSets().size());
}

TEST(PeerHref, HostAndPortComeFromTheHref) {
    // `port` and `usable` say different things. A port of -1 with usable true means that no port
    // was found in the href, and the peer can still be stored. Usable is false when a number was
    // found but cannot be a port, such as 0, 65536 or -80.
    const struct {
        const char* href;
        const char* host;
        int port;
        bool usable;
    } cases[] = {
        {"http://192.0.2.7:8080/", "192.0.2.7", 8080, true},
        {"http://192.0.2.7:8080", "192.0.2.7", -1, true},  // no "/" after the port
        {"http://peer.example/", "", -1, true},            // no port
        {"https://192.0.2.7:8443/x-nmos/", "192.0.2.7", 8443, true},
        {"http://192.0.2.7:8080abc/", "192.0.2.7", 8080, true},
        {"http://192.0.2.7: +8080/", "192.0.2.7", 8080, true},
        {"http://192.0.2.7:abc/", "192.0.2.7", -1, true},
        {"http://[2001:db8::1]:8080/", "[2001:db8::1]", 8080, true},
        {"", "", -1, true},
        {"192.0.2.7:8080/", "", 8080, true},  // no scheme: no host
        {"http://192.0.2.7:0/", "192.0.2.7", -1, false},
        {"http://192.0.2.7:65536/", "192.0.2.7", -1, false},
        {"http://192.0.2.7:-80/", "192.0.2.7", -1, false},
        {"http://192.0.2.7:99999999999999999999999/", "192.0.2.7", -1, false},
    };
    for (const auto& c : cases) {
        const vantrel::PeerHref parsed = vantrel::parsePeerHref(c.href);
        EXPECT_EQ(c.host, parsed.host) << c.href;
        EXPECT_EQ(c.port, parsed.port) << c.href;
        EXPECT_EQ(c.usable, parsed.usable) << c.href;
    }
}

// The format is matched by a word found anywhere in the text, not by the whole URN, so the order
// of the rules matters when several words occur.
TEST(PeerHref, MediaTypeFollowsTheFormatText) {
    EXPECT_EQ(1, vantrel::mediaTypeFromFormat("urn:x-nmos:format:video"));
    EXPECT_EQ(2, vantrel::mediaTypeFromFormat("urn:x-nmos:format:audio"));
    EXPECT_EQ(3, vantrel::mediaTypeFromFormat("urn:x-nmos:format:data"));
    EXPECT_EQ(1, vantrel::mediaTypeFromFormat("video and audio"));  // the first rule that holds
    // A text that fits no rule, the empty one included, gives 0. The scans below show what follows
    // from it: a sender with media type 0 does not get its transport file read.
    EXPECT_EQ(0, vantrel::mediaTypeFromFormat("urn:x-nmos:format:mux"));
    EXPECT_EQ(0, vantrel::mediaTypeFromFormat(""));
}

TEST_F(PeerViewTest, APeerWithAnImpossiblePortIsSkippedWithALogLine) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    // The peer itself listens on an ordinary port and its self document is read there. What rules
    // it out is the port 70000 its own href claims.
    PeerNode& odd = startPeer("127.0.0.3", R"({"id": "b0000000-0000-4000-8000-0000000000e1", "label": "odd",
                                               "href": "http://127.0.0.3:70000/"})");
    ASSERT_NO_FATAL_FAILURE(scan({peerService(odd.address(), odd.port())}));
    EXPECT_FALSE(record(odd.key()));
    EXPECT_TRUE(log.contains("gives no usable port in its href http://127.0.0.3:70000/: skipped"));
}

// Each hostile peer is delivered together with B: what it answers wrongly
// skips only what it affects, B is read as always, and the peer thread goes on.
TEST_F(PeerViewTest, HostileAnswersSkipOnlyWhatTheyAffect) {
    using Check = std::function<void(const std::optional<System::NodeServiceInfo>&)>;
    const Check notStored = [](const std::optional<System::NodeServiceInfo>& peer) { EXPECT_FALSE(peer); };
    // Returns a reference into the record it was given, so the result is good only while that
    // record lives, which here is the length of one check call. The return type is spelled out
    // because a lambda would otherwise return a copy. A fatal gtest assertion needs a void
    // function, hence ADD_FAILURE and the static empty sender.
    auto videoSender = [](const std::optional<System::NodeServiceInfo>& peer) -> const System::ResourceInfo& {
        static const System::ResourceInfo none;
        if (!peer || !peer->resources.count(kVideoSender)) {
            ADD_FAILURE() << "no video sender";
            return none;
        }
        return peer->resources.at(kVideoSender);
    };
    // In these raw strings \r\n stays as written, four characters of JSON escape, and becomes a
    // line break only when the peer's description is parsed.
    const std::string oneStreamSdp =
        R"({"text": "v=0\r\ns=one\r\nt=0 0\r\nm=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/64\r\n)"
        R"(a=source-filter: incl IN IP4 239.1.1.1 127.0.0.2\r\na=rtpmap:96 raw/90000\r\n"})";
    // "c=IN IP4 239.1.1.\xff\xfe": an address that is no UTF-8 text.
    const std::string invalidUtf8Sdp =
        R"({"hex": "763d300d0a6d3d766964656f2035303034205254502f4156502039360d0a633d494e20495034203233392e312e)"
        R"(312efffe0d0a613d736f757263652d66696c7465723a20696e636c20494e20495034203233392e312e312e31203132372e302e)"
        R"(302e320d0a"})";
    // One row is one peer: `overrides` replaces single answers in the description of an otherwise
    // normal peer, `check` looks at what was stored, and `logged` is a text the log must hold, or
    // null when the row asks for none.
    const struct {
        const char* what;
        std::string overrides;
        Check check;
        const char* logged;
    } cases[] = {
        {"self members of wrong types", answerAt(kNodeApi + "/self", R"({"json": {"label": 5, "href": 7}})"),
         [](const std::optional<System::NodeServiceInfo>& peer) {
             ASSERT_TRUE(peer);
             // A member of the wrong type is treated as absent: label and host are empty and the
             // port is -1. The peer is stored all the same.
             EXPECT_EQ("", peer->label);
             EXPECT_EQ("", peer->host);
             EXPECT_EQ(-1, peer->port);
             // The two senders and two receivers are found through the connection API's lists, so
             // a poor self document takes none of them away.
             EXPECT_EQ(4u, peer->resources.size());
         },
         nullptr},
        {"self that is a list", answerAt(kNodeApi + "/self", R"({"json": [1, 2]})"), notStored,
         "Json parse error, the data may be corrupted"},
        {"10 MiB self, announced", answerAt(kNodeApi + "/self", R"({"bytes": 10485760})"), notStored,
         "Maximum file size exceeded"},
        {"10 MiB self, not announced", answerAt(kNodeApi + "/self", R"({"bytes": 10485760, "announce": false})"),
         notStored, "response body larger than 1048576 bytes: transfer stopped"},
        {"stalled self", answerAt(kNodeApi + "/self", R"({"stall": 8})"), notStored, "Timeout was reached"},
        {"devices that are no list", answerAt(kNodeApi + "/devices", R"({"json": {"id": "x"}})"), notStored, nullptr},
        {"device elements of wrong types",
         answerAt(kNodeApi + "/devices", R"({"json": [5, {"id": 7}, {"label": "no id"}, {"id": "d"}]})"),
         [](const std::optional<System::NodeServiceInfo>& peer) {
             ASSERT_TRUE(peer);
             // Of the four elements only the last is an object whose id is a string: 5 is no
             // object, 7 is no string and the third has no id.
             EXPECT_EQ(std::vector<std::string>{"d"}, peer->deviceIds);
             // A device without tags still has an entry with an empty text; at() would throw if
             // there were none.
             EXPECT_EQ("", peer->tags.at("d"));
         },
         nullptr},
        {"sender list that is no list", answerAt(kConnectionApi + "/senders/", R"({"json": {"a": 1}})"), notStored,
         nullptr},
        {"sender list with stray elements",
         answerAt(kConnectionApi + "/senders/",
                  std::string(R"({"json": [5, "", null, "../../self/", "x-nmos/", ")") + kVideoSender + R"(/"]})"),
         [](const std::optional<System::NodeServiceInfo>& peer) {
             ASSERT_TRUE(peer);
             EXPECT_EQ(1, peer->numSenders);
             // One sender is left of the list, and the two receivers come from a list of their
             // own: 1 + 2 = 3. The id is stored without the slash it was listed with.
             EXPECT_EQ(3u, peer->resources.size());
             EXPECT_EQ(1u, peer->resources.count(kVideoSender));
         },
         "lists ../../self/, which is no id: skipped"},
        {"staged legs that are no list", answerAt(kVideoStaged, R"({"json": {"transport_params": {"a": 1}}})"),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             // Without a list of legs the sender is kept as a bare entry: it still counts as a
             // sender, but neither the device id nor the media type is filled in.
             EXPECT_TRUE(video.transportParams.empty());
             EXPECT_EQ("", video.deviceId);
             EXPECT_EQ(0, video.mediaType);
             EXPECT_TRUE(video.isSender);
         },
         nullptr},
        {"staged legs of wrong types",
         answerAt(kVideoStaged, R"({"json": {"transport_params": [{"destination_ip": 5, "destination_port": "5004",
                                    "rtp_enabled": "yes", "ext_privacy_iv": 5}, "leg"]}})"),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             // The string "leg" counts as a leg as well, with all its members unset. Both legs are
             // then completed from the two streams of the transport file, while rtp_enabled given
             // as "yes" reads as false.
             ASSERT_EQ(2u, video.transportParams.size());
             // Unset ports are filled from the transport file.
             expectLeg(video.transportParams[0], "239.1.1.1", 5004, false);
             expectLeg(video.transportParams[1], "239.1.1.2", 5006, false);
             EXPECT_EQ("", video.transportParams[0].ext_privacy_iv);
         },
         nullptr},
        {"sender whose flow id is no id",
         answerAt(kNodeApi + "/senders/" + kVideoSender, R"({"json": {"device_id": "d", "flow_id": "../self",
                                                                     "tags": {"t": []}}})"),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             // The flow id is refused before it becomes part of a path, so no format is known and
             // the media type stays 0. Device id and tags come from the sender document itself and
             // are kept.
             EXPECT_EQ("d", video.deviceId);
             EXPECT_EQ(0, video.mediaType);
             EXPECT_EQ("", video.flowMediaType);
             EXPECT_EQ(R"({"t":[]})", normalTags(peer->tags.at(kVideoSender)));
             expectLeg(video.transportParams[0], "auto", 5004, true);  // a format-less file is not read
         },
         "GetRemoteResourceInfo Could not parse SDP file"},
        {"sender document that is no JSON", answerAt(kNodeApi + "/senders/" + kVideoSender, R"({"text": "<html>"})"),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             EXPECT_EQ("", video.deviceId);
             EXPECT_EQ(0, video.mediaType);
             // The legs come from the staged document of the connection API, so they remain when
             // the sender's node document cannot be parsed. The tags have no entry at all in this
             // case, not an empty one.
             EXPECT_EQ(2u, video.transportParams.size());
             EXPECT_EQ(0u, peer->tags.count(kVideoSender));
         },
         nullptr},
        {"flow of a format without SDP media",
         answerAt(kNodeApi + "/flows/" + kVideoFlow,
                  R"({"json": {"format": "urn:x-nmos:format:mux", "media_type": "video/SMPTE2022-6"}})"),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             // The format decides the media type and finds no rule for mux, while the flow's
             // media_type is copied as text whatever the format is.
             EXPECT_EQ(0, video.mediaType);
             EXPECT_EQ("video/SMPTE2022-6", video.flowMediaType);
             expectLeg(video.transportParams[0], "auto", 5004, true);
         },
         "GetRemoteResourceInfo Could not parse SDP file"},
        {"transport file that is no UTF-8 text", answerAt(kVideoFile, invalidUtf8Sdp),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             EXPECT_EQ(1, video.mediaType);
             // The legs stay as they were staged: the first keeps "auto" with port 5004, the
             // second its address with no port, shown as -1. The media type comes from the flow
             // and is not affected.
             expectLeg(video.transportParams[0], "auto", 5004, true);
             expectLeg(video.transportParams[1], "239.1.1.2", -1, true);
         },
         "GetRemoteResourceInfo Could not parse SDP file"},
        {"transport file with fewer streams than legs", answerAt(kVideoFile, oneStreamSdp),
         [&](const std::optional<System::NodeServiceInfo>& peer) {
             const System::ResourceInfo& video = videoSender(peer);
             // The only stream belongs to the first leg and turns its "auto" into 239.1.1.1. The
             // second leg has no stream to take a port from and stays at -1.
             expectLeg(video.transportParams[0], "239.1.1.1", 5004, true);
             expectLeg(video.transportParams[1], "239.1.1.2", -1, true);
         },
         "GetRemoteResourceInfo Invalid transport param index"},
        {"receiver document missing",
         answerAt(kNodeApi + "/receivers/" + kVideoReceiver, R"({"json": {"code": 404}, "status": 404})"),
         [](const std::optional<System::NodeServiceInfo>& peer) {
             ASSERT_TRUE(peer);
             const System::ResourceInfo& videoIn = peer->resources.at(kVideoReceiver);
             EXPECT_EQ("", videoIn.deviceId);
             EXPECT_EQ(0, videoIn.mediaType);
             // As with senders, the leg comes from the staged document and outlives the missing
             // node document, but here the tags do get an entry, an empty one.
             ASSERT_EQ(1u, videoIn.transportParams.size());
             EXPECT_EQ("192.0.2.20", videoIn.transportParams[0].destination_ip);
             EXPECT_EQ("", peer->tags.at(kVideoReceiver));
         },
         nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& b = startPeer("127.0.0.2", peerB());
    int next = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string address = "127.0.0." + std::to_string(next++);
        // A local object and not one of the fixture's peers, so it lives for one pass of the loop
        // only.
        PeerNode hostile;
        ASSERT_TRUE(hostile.start(address, peerB("H", "H", c.overrides)));
        // The hostile peer stands before B in the delivery. Since B is checked after each row, a
        // row that ended the scan early or stopped the peer thread would show there.
        ASSERT_NO_FATAL_FAILURE(scan({peerService(address, hostile.port()), peerService(b.address(), b.port())}));
        c.check(record(hostile.key()));
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        ASSERT_TRUE(record(b.key()));
        expectPeerB(*record(b.key()), b.address(), b.port());
    }
}

// A stop while a scan waits on a peer that never answers waits for that one
// request only: the remaining reads of the scan give up at once.
TEST_F(PeerViewTest, StopWaitsForOneStalledRequestAtMost) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    // Much longer than the 8 seconds allowed for the stop, so a stop that waited for the peer's
    // answer would fail the test.
    const std::string stall = R"({"stall": 30})";
    PeerNode& slow = startPeer(
        "127.0.0.2", peerB("B", "B",
                           answerAt(kVideoStaged, stall) + ", " +
                               answerAt(kConnectionApi + "/senders/" + kAudioSender + "/staged", stall) + ", " +
                               answerAt(kConnectionApi + "/receivers/" + kVideoReceiver + "/staged", stall) + ", " +
                               answerAt(kConnectionApi + "/receivers/" + kAudioReceiver + "/staged", stall)));
    // Handed over directly and not through scan(), because the test has to go on while this scan
    // is still hanging.
    vantrel::on_node_services_discovered(node, {peerService(slow.address(), slow.port())});
    // The stop must fall into a request that is under way. Waiting until the peer has logged the
    // first staged request makes sure of that; only then is the clock started.
    ASSERT_TRUE(discovery_test::waitUntil([&] { return requested(slow, kVideoStaged); }, std::chrono::seconds(10)));
    const auto stopping = std::chrono::steady_clock::now();
    running->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8));
    const std::vector<std::string> paths = slow.requestedPaths();
    // All four staged documents stall, so a scan that carried on after the stop would have asked
    // for a second one.
    EXPECT_EQ(1, std::count_if(paths.begin(), paths.end(),
                               [](const std::string& path) { return path.find("/staged") != std::string::npos; }));
    // The scan was cut short, so the host gets no call with a half-read peer in it.
    EXPECT_TRUE(toldSets().empty());
}

// Paths of PEM files on disk, not their contents.
struct CertificateFiles {
    std::string cert;
    std::string key;
};

// Error output is joined to the normal output because openssl explains its failures there, and the
// text is printed when the status is not 0. The failure is not fatal: the caller goes on.
void runOpenssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " 2>&1";
    const vantrel_test::CommandResult result = vantrel_test::runCommand(command);
    EXPECT_EQ(0, result.status) << command << "\n" << result.output;
}

// A certificate for `subjectAltName`, signed by the test CA (made on first use),
// or self-signed (its own CA, trusted by nobody) when `selfSigned`.
CertificateFiles makeCertificate(const std::string& name, const std::string& subjectAltName, bool selfSigned = false) {
    // The option -nodes leaves the private key without a passphrase, so it can be loaded without a
    // prompt.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The name is part of every file path, so two certificates in use at the same time need
    // different names.
    CertificateFiles files{"/tmp/" + name + "-cert.pem", "/tmp/" + name + "-key.pem"};
    if (selfSigned) {
        runOpenssl("req -x509 " + ec + " -days 2 -subj '/CN=" + name + "' -addext 'subjectAltName=" + subjectAltName +
                   "' -keyout " + files.key + " -out " + files.cert);
        return files;
    }
    // The CA is made only if its file is not there yet. Making it anew for each certificate would
    // leave the earlier ones signed by a CA that the node's CA file no longer holds.
    if (vantrel_test::runCommand("test -f /tmp/peer-ca-cert.pem").status != 0)
        runOpenssl("req -x509 " + ec +
                   " -days 2 -subj '/CN=peer test CA' -keyout /tmp/peer-ca-key.pem"
                   " -out /tmp/peer-ca-cert.pem");
    // The alternative name goes through an extension file at signing time, because "openssl x509
    // -req" does not take extensions over from the request by default.
    vantrel_test::writeFile("/tmp/" + name + ".ext", "subjectAltName=" + subjectAltName + "\n");
    runOpenssl("req " + ec + " -subj '/CN=" + name + "' -keyout " + files.key + " -out /tmp/" + name + ".csr");
    runOpenssl("x509 -req -in /tmp/" + name +
               ".csr -CA /tmp/peer-ca-cert.pem -CAkey /tmp/peer-ca-key.pem"
               " -CAcreateserial -days 2 -extfile /tmp/" +
               name + ".ext -out " + files.cert);
    return files;
}

// The secure node reads its peers over https, verified against its CA file:
// a peer with a certificate of another CA, and a plain-http peer, are not
// stored. A peer reached by its name is read over https too, also when the
// name begins like an FTP host's.
TEST_F(PeerViewTest, SecureNodeReadsPeersOverVerifiedHttps) {
    // Made before the node is started, since this call also creates the CA file that the node's
    // configuration names.
    const CertificateFiles trusted = makeCertificate("trusted-peer", "IP:127.0.0.2");
    // Carries the right address for its peer, so the only reason to refuse it is who signed it,
    // not a name that does not match.
    const CertificateFiles stranger = makeCertificate("stranger-peer", "IP:127.0.0.3", true);
    // Holds the DNS name and no address, so verification can succeed only if the request is made
    // to the name and not to 127.0.0.5.
    const CertificateFiles named = makeCertificate("named-peer", "DNS:ftp.peer.test");
    vantrel_test::writeFile("/tmp/peer-hosts", "127.0.0.1 localhost\n127.0.0.5 ftp.peer.test\n");
    // Mounted before the node starts, so the name resolves from the first read on. It is bound to
    // a named local because a temporary would be gone at the end of the statement.
    const vantrel_test::ScopedMount hosts = vantrel_test::ScopedMount::bind("/tmp/peer-hosts", "/etc/hosts");
    ASSERT_TRUE(hosts.ok()) << hosts.error();

    ASSERT_NO_FATAL_FAILURE(startNode(R"("secure": true, "ca_cert_file": "/tmp/peer-ca-cert.pem")"));
    PeerNode& good = startPeer("127.0.0.2", peerB(), {0, trusted.cert, trusted.key});
    PeerNode& untrusted = startPeer("127.0.0.3", peerB("U"), {0, stranger.cert, stranger.key});
    PeerNode& plain = startPeer("127.0.0.4", peerB("P"));
    PeerNode& byName = startPeer("127.0.0.5", peerB("N"), {0, named.cert, named.key});
    ServiceInfo nameService = peerService(byName.address(), byName.port());
    nameService.secure = true;  // reached by its name
    nameService.name = "ftp.peer.test";
    ASSERT_NO_FATAL_FAILURE(
        scan({peerService(good.address(), good.port()), peerService(untrusted.address(), untrusted.port()),
              peerService(plain.address(), plain.port()), nameService}));

    ASSERT_TRUE(record(good.key()));
    expectPeerB(*record(good.key()), "127.0.0.2", good.port());
    EXPECT_FALSE(record(untrusted.key()));
    // This peer speaks plain http on its port. The secure node does not fall back to http when
    // https fails, so it is not stored.
    EXPECT_FALSE(record(plain.key()));
    EXPECT_TRUE(untrusted.requestedPaths().empty()) << "no request passes the handshake";
    // The record is still found under address and port: the name is used for the URL only, not for
    // the key.
    ASSERT_TRUE(record(byName.key()));
    EXPECT_EQ("N", record(byName.key())->label);
    EXPECT_TRUE(log.contains("URL: https://ftp.peer.test:" + std::to_string(byName.port()) + kNodeApi + "/self"));
}

// A plain node reads over http, whatever the peer's name looks like.
TEST_F(PeerViewTest, PlainNodeReadsAPeerNamedLikeAnFtpHostOverHttp) {
    vantrel_test::writeFile("/tmp/peer-hosts", "127.0.0.1 localhost\n127.0.0.5 ftp.peer.test\n");
    const vantrel_test::ScopedMount hosts = vantrel_test::ScopedMount::bind("/tmp/peer-hosts", "/etc/hosts");
    ASSERT_TRUE(hosts.ok()) << hosts.error();
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& byName = startPeer("127.0.0.5", peerB("N"));
    ServiceInfo nameService = peerService(byName.address(), byName.port());
    // On a node that is not secure this mark does not bring https; it only makes the peer be
    // reached by its name, as the logged URL below shows.
    nameService.secure = true;
    nameService.name = "ftp.peer.test";
    ASSERT_NO_FATAL_FAILURE(scan({nameService}));
    ASSERT_TRUE(record(byName.key()));
    EXPECT_EQ("N", record(byName.key())->label);
    // For a URL without a scheme curl guesses the protocol from the host name, and "ftp." at its
    // start means FTP. The logged URL shows the scheme written out, which leaves nothing to guess.
    EXPECT_TRUE(log.contains("URL: http://ftp.peer.test:" + std::to_string(byName.port()) + kNodeApi + "/self"));
}

}  // namespace
