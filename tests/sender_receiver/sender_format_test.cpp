// A sender's format read again from the host, after a format notification or
// at the host's request: what reaches the flow and the sender, what counts as
// unset, and the re-registrations; clock notifications re-version senders;
// lookups by host resource id; manifest URLs follow the node's host name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "endpoint_node.h"
#include "flow/flow.h"
#include "support/json_text.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_test::dataMember;
using vantrel_test::EndpointNode;
using vantrel_test::LogCapture;

namespace {

// A run of JSON members with neither outer braces nor a trailing comma: resources() puts it last
// in each sender object, right before the closing brace, so a comma at its end would break the
// JSON.
const char* const kLeg = vantrel_test::kSenderLeg;

// Gives the members of a JSON object without its outer braces. Two overlaps matter to the tests:
// "video" and "again" share the host id tx-v, which makes a lookup ambiguous, and "audio" and
// "again" share aflow, so a format change for one touches the other.
std::string resources() {
    const std::string leg = kLeg;
    return R"("video": {"type": "sender", "parent": "vflow", "resource_id": "tx-v", "packing_mode": "GPM", )" + leg +
           R"(}, "xs": {"type": "sender", "parent": "xsflow", "resource_id": "tx-xs", "transfer_profile": "2110TPN", )" +
           leg + R"(}, "audio": {"type": "sender", "parent": "aflow", "resource_id": "tx-a", "num_channels": 2,
                                 "packet_time": 1000, )" +
           leg + R"(}, "again": {"type": "sender", "parent": "aflow", "resource_id": "tx-v", )" + leg +
           R"(}, "rx": {"type": "receiver", "parent": "dev", "resource_id": "rx",
                        "multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96]})";
}

class SenderFormat : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests use the three pointers
    // without checking them again.
    void SetUp() override {
        ASSERT_TRUE(endpoints.finish(resources(), {"video", "xs", "audio", "again", "rx"}));
        video = endpoints.sender("video");
        xs = endpoints.sender("xs");
        audio = endpoints.sender("audio");
        ASSERT_TRUE(video && xs && audio);
    }

    // Lets the TAI clock move on, so that a re-version shows.
    static void pause() { usleep(2000); }

    // Built anew for each test, as gtest creates one fixture object per test. The raw pointers
    // below refer to senders obtained from it and are not deleted here.
    EndpointNode endpoints;
    Sender* video = nullptr;
    Sender* xs = nullptr;
    Sender* audio = nullptr;
};

TEST_F(SenderFormat, LookupsByHostResourceIdTakeTheFirst) {
    EXPECT_EQ(video, endpoints.node->getSenderWithResourceId("tx-v")) << "created before \"again\"";
    // The id rx exists but belongs to a receiver: each lookup looks at its own kind of resource
    // and gives null for the other kind.
    EXPECT_EQ(nullptr, endpoints.node->getSenderWithResourceId("rx"));
    EXPECT_EQ(endpoints.receiver("rx"), endpoints.node->getReceiverWithResourceId("rx"));
    EXPECT_EQ(nullptr, endpoints.node->getReceiverWithResourceId("tx-v"));
}

TEST_F(SenderFormat, VideoFormatReachesFlowAndSender) {
    // Width, height, bit depth, colorimetry and packing mode all differ from the starting values
    // that the next test shows (1920, 1080, 10, BT709, GPM), so a value that was not carried over
    // fails its check.
    System::GetVideoFormat format;
    format.resourceId = "tx-v";
    format.width = 3840;
    format.height = 2160;
    format.bitDepth = 12;
    format.frameRate = "59.94";
    format.interlaceMode = "progressive";
    format.colorspace = "YCR444";
    format.packingMode = "BPM";
    format.colorimetry = "BT2020";
    format.transferCharacteristics = "HLG";
    endpoints.host().setVideoFormat(format);
    const std::string flowVersion = video->flow()->version();
    const std::string senderVersion = video->version();
    pause();

    // A direct call takes effect before it returns, so no event loop has to run here, unlike with
    // a notification.
    endpoints.node->querySenderAVFormat("tx-v");
    Flow* flow = video->flow();
    EXPECT_EQ(3840, flow->frame_width);
    EXPECT_EQ(2160, flow->frame_height);
    EXPECT_EQ(12, flow->bit_depth);
    EXPECT_EQ("59.94", flow->frame_rate);
    EXPECT_EQ("YCR444", flow->colorspace);
    EXPECT_EQ("BT2020", flow->colorimetry);
    EXPECT_EQ("HLG", flow->transfer_characteristics);
    // The packing mode is held by the sender, while the picture values above are held by its flow.
    EXPECT_EQ("BPM", video->packing_mode);
    // The rate arrives as decimal text but is published as the exact fraction: 59.94 becomes
    // 60000/1001, not 5994/100. A whole rate such as 25 gets the denominator 1.
    EXPECT_EQ(R"({"numerator":60000,"denominator":1001})", dataMember(*flow, {"grain_rate"}));
    EXPECT_EQ("3840", dataMember(*flow, {"frame_width"}));
    EXPECT_NE(flowVersion, flow->version());
    EXPECT_NE(senderVersion, video->version());
}

TEST_F(SenderFormat, UnsetVideoValuesKeepTheirsAndSomeComeBackEmpty) {
    // Size, bit depth, colorimetry and packing mode are left at the struct's defaults, which must
    // count as unset and not overwrite what the flow and sender hold.
    System::GetVideoFormat format;
    format.resourceId = "tx-v";
    format.frameRate = "25";
    format.colorspace = "RGB";
    endpoints.host().setVideoFormat(format);
    endpoints.node->querySenderAVFormat("tx-v");
    Flow* flow = video->flow();
    EXPECT_EQ(1920, flow->frame_width);
    EXPECT_EQ(1080, flow->frame_height);
    EXPECT_EQ(10, flow->bit_depth);
    EXPECT_EQ("", flow->interlace_mode) << "taken as it comes back";
    EXPECT_EQ("RGB", flow->colorspace);
    EXPECT_EQ("BT709", flow->colorimetry);
    EXPECT_EQ("GPM", video->packing_mode);
    EXPECT_EQ(R"({"numerator":25,"denominator":1})", dataMember(*flow, {"grain_rate"}));
}

TEST_F(SenderFormat, NoVideoFormatChangesNothing) {
    const std::string flowVersion = video->flow()->version();
    const std::string senderVersion = video->version();
    // Without this wait a wrong re-version might yield the same version text and go unnoticed by
    // the equality checks.
    pause();
    LogCapture log(vantrel::logger::info);
    endpoints.node->querySenderAVFormat("tx-v");  // the host has none
    // The whole captured text is compared, so one more captured message would fail the test too.
    EXPECT_EQ("Tried to read video format from system interface but none has been set\n", log.text());
    EXPECT_EQ(flowVersion, video->flow()->version());
    EXPECT_EQ(senderVersion, video->version());
}

TEST_F(SenderFormat, JpegXsValuesAndTheSendersMembers) {
    System::GetVideoFormat format;
    format.resourceId = "tx-xs";
    format.frameRate = "30";
    format.jpegXs = true;
    endpoints.host().setVideoFormat(format);
    endpoints.node->querySenderAVFormat("tx-xs");
    // The count proves that the JPEG XS query took place; the unchanged level below would look the
    // same if it had been skipped.
    EXPECT_EQ(1, endpoints.host().callCount("getJpegXsVideoInfo"));
    // The simulated host reports no JPEG XS values: the flow's stay.
    EXPECT_EQ("2k-1", xs->flow()->level);
    EXPECT_EQ("0", dataMember(*xs, {"bit_rate"}));
    // The value configured as transfer_profile is published under this name. dataMember returns
    // JSON text, so a string keeps its quotes while a number such as the bit rate stands bare.
    EXPECT_EQ("\"2110TPN\"", dataMember(*xs, {"st2110_21_sender_type"}));
}

TEST_F(SenderFormat, AudioFormatReachesFlowAndSender) {
    System::GetAudioFormat format;
    format.resourceId = "tx-a";
    format.sampleMode = "L16";
    format.sampleRate = 96000;
    format.packetTime = 125;  // channels left at -1
    endpoints.host().setAudioFormat(format);
    const std::string senderVersion = audio->version();
    pause();
    endpoints.node->querySenderAVFormat("tx-a");
    Flow* flow = audio->flow();
    EXPECT_EQ("L16", flow->sample_mode);
    EXPECT_EQ(96000, flow->sample_rate);
    // Flow and sender hold separate channel counts. The unset -1 shows on the flow but must not
    // replace the 2 that the sender got from its num_channels; a real count, such as 8 in the
    // notification test, reaches both.
    EXPECT_EQ(-1, flow->channels);
    EXPECT_EQ(2, audio->num_channels) << "keeps its count";
    EXPECT_EQ(125, audio->packet_time);
    EXPECT_EQ("\"audio/L16\"", dataMember(*flow, {"media_type"}));
    EXPECT_NE(senderVersion, audio->version());
}

// How often the log shows `name` re-registered.
size_t reRegistrations(const LogCapture& log, const std::string& name) {
    const std::string text = log.text();
    size_t count = 0;
    // Splits the text at newlines. A last line without one ends at text.size(), which puts start
    // past the end and stops the loop; empty text never enters it.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // The separator is part of the tail so that the name must fill the last field: "audio"
        // does not match a line ending in "myaudio".
        const std::string tail = " | " + name;
        // The size check comes before the compare because the subtraction is unsigned: for a line
        // shorter than the tail it would wrap round and compare would throw.
        if (line.find("| registrationUpdated |") != std::string::npos && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            ++count;
    }
    return count;
}

// The flow re-registers its senders: the sender whose format changed is
// re-registered once, like the other sender of its flow.
TEST_F(SenderFormat, FormatChangeReRegistersTheSenderOnce) {
    System::GetAudioFormat format;
    format.resourceId = "tx-a";
    format.sampleRate = 96000;
    endpoints.host().setAudioFormat(format);
    // Capturing starts after SetUp, so registrations made while the resources were created are not
    // counted.
    LogCapture log;
    endpoints.node->querySenderAVFormat("tx-a");
    EXPECT_EQ(1u, reRegistrations(log, "aflow")) << log.text();
    // A 2 here would mean that the sender was registered once through its flow and once more on
    // its own.
    EXPECT_EQ(1u, reRegistrations(log, "audio")) << log.text();
    // This sender's host id is tx-v, not the one queried, so it is reached through the shared
    // flow.
    EXPECT_EQ(1u, reRegistrations(log, "again")) << log.text();
}

TEST_F(SenderFormat, NotificationsAreHandledOnTheNodesLoop) {
    System::GetAudioFormat format;
    format.resourceId = "tx-a";
    format.channels = 8;
    endpoints.host().setAudioFormat(format);
    LogCapture log(vantrel::logger::error);
    endpoints.host().notificationHandler(std::make_unique<System::FormatChangedNotification>("tx-a"));
    // An id that exists but names a receiver takes the same error path as an unknown sender.
    endpoints.host().notificationHandler(std::make_unique<System::FormatChangedNotification>("rx"));
    EXPECT_EQ(-1, audio->flow()->channels) << "not before the loop runs";
    // One run handles both queued notifications, so the failing one does not keep the other from
    // being applied.
    endpoints.runDueEvents();
    EXPECT_EQ(8, audio->flow()->channels);
    EXPECT_EQ(8, audio->num_channels);
    EXPECT_EQ("No sender resource found with resourceId: rx\n", log.text());
}

TEST_F(SenderFormat, ClockChangesReversionEverySender) {
    // Each report in turn, with the PTP state the host has when it reports; a
    // report that repeats the state last applied changes no version.
    const struct {
        const char* ptp;
        // Rows build on each other, so their order matters. The third changes the domain from 127
        // to 1, the fourth the last identity byte from 44 to 55, the fifth the lock; the second
        // and sixth repeat the row before them. One differing field is enough for new versions.
        bool reversions;
    } reports[] = {
        {R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 127})", true},
        {R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 127})", false},
        {R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 1})", true},
        {R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-55", "domain": 1})", true},
        {R"({"locked": false, "clock_identity": "08-00-11-ff-fe-22-33-55", "domain": 1})", true},
        {R"({"locked": false, "clock_identity": "08-00-11-ff-fe-22-33-55", "domain": 1})", false},
    };
    for (const auto& report : reports) {
        // Versions are kept by position and compared by position below, which relies on senders()
        // keeping its order while the clock change is handled.
        std::vector<std::string> before;
        for (Sender* sender : endpoints.node->senders()) before.push_back(sender->version());
        const std::string nodeBefore = endpoints.node->version();
        pause();
        // The state must be set before the loop runs: the notification carries just its type, so
        // the clock values have to come from the host.
        endpoints.host().setPtpClock(report.ptp);
        endpoints.host().notificationHandler(
            std::make_unique<System::Notification>(System::Notification::TypeClockChanged));
        endpoints.runDueEvents();
        EXPECT_EQ(report.reversions, nodeBefore != endpoints.node->version()) << report.ptp;
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(report.reversions, before[i] != endpoints.node->senders()[i]->version())
                << report.ptp << " " << endpoints.node->senders()[i]->name;
    }
}

TEST(SenderManifest, FollowsTheHostName) {
    EndpointNode endpoints;
    ASSERT_TRUE(endpoints.finish(std::string(R"("s": {"type": "sender", "parent": "vflow", )") + kLeg + "}", {"s"},
                                 R"({"node": {"secure": true, "host_name": "dev1", "ca_cert_file": "/tmp/ca.pem"}})"));
    Sender* sender = endpoints.sender("s");
    ASSERT_NE(nullptr, sender);
    // Ends with an escaped quote because the comparison is against JSON text; the opening quote
    // comes with the scheme and host in the checks below.
    const std::string path = ":8080/x-nmos/connection/v1.0/single/senders/" + sender->id + "/transportfile\"";
    EXPECT_EQ("\"https://dev1" + path, dataMember(*sender, {"manifest_href"}));
    // The same sender object is read again afterwards: its link changes from dev1 to dev2 while
    // its id, port and path stay.
    endpoints.node->setHostName(endpoints.node->data(), "dev2");
    EXPECT_EQ("\"https://dev2" + path, dataMember(*sender, {"manifest_href"}));
}

}  // namespace
