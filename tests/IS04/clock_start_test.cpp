// Right after start, the node's clocks and every source's "clock_name" agree
// with what the senders' transport files say of the clock: the node reads the
// host's PTP state at start, whether or not the host reports it; and the
// reference host reports its configured PTP state as a clock change.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "example_node.h"
#include "sender/sender.h"
#include "support/json_text.h"

namespace is04_test {
namespace {

using vantrel_test::Json;

struct ClockCase {
    const char* name;
    std::vector<std::string> extraConfigs;
    // The host's PTP state, set after set-up without a report ("" for none).
    const char* unreportedPtp;
    bool locked;
    const char* gmid;
    const char* clockName;  // what every source names
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

const char* const kNoConfiguredPtp = R"({"hw-interface": {"ptp": null}})";

const ClockCase kClockCases[] = {
    // The example as the reference host runs it: PTP locked, reported at start.
    {"configured", {}, "", true, "08-00-11-ff-fe-22-33-44", "clk0"},
    {"unreported_locked",
     {kNoConfiguredPtp},
     R"({"locked": true, "clock_identity": "AC-DE-48-FF-FE-00-11-22"})",
     true,
     "ac-de-48-ff-fe-00-11-22",
     "clk0"},
    {"unreported_unlocked",
     {kNoConfiguredPtp,
      R"({"node": {"clocks": [{"name": "clk0", "ref_type": "ptp"}, {"name": "clk1", "ref_type": "internal"}]}})"},
     R"({"locked": false})",
     false,
     "00-00-00-00-00-00-00-00",
     "clk1"},
};

class ClockAtStart : public ExampleNodeTest, public ::testing::WithParamInterface<ClockCase> {
protected:
    Json getJson(const std::string& path) { return vantrel_test::parse(splitResponse(get(path)).body.c_str()); }
};

// The value of the first "a=ts-refclk:" line of `sdp`, "" when there is none.
std::string tsRefclk(const std::string& sdp) {
    const std::string prefix = "a=ts-refclk:";
    const size_t at = sdp.find(prefix);
    if (at == std::string::npos) return "";
    const size_t end = sdp.find("\r\n", at);
    return sdp.substr(at + prefix.size(), end - at - prefix.size());
}

std::string lowerCase(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

TEST_P(ClockAtStart, ClocksAndClockNamesAgreeWithTheTransportFiles) {
    const ClockCase& c = GetParam();
    ExampleNodeSetup setup;
    setup.extraConfigs = c.extraConfigs;
    ASSERT_NO_FATAL_FAILURE(startNode(
        [&](vantrel::nmos::Node* started) {
            if (*c.unreportedPtp)
                static_cast<vantrel_host::SimulatedSystem*>(started->system)->setPtpClock(c.unreportedPtp);
        },
        setup));

    Json self = getJson("/x-nmos/node/v1.3/self");
    const cJSON* ptpClock = nullptr;
    const cJSON* clock = nullptr;
    cJSON_ArrayForEach(clock, cJSON_GetObjectItemCaseSensitive(self.get(), "clocks")) {
        if (std::string(vantrel::nmos::vtl_json_get_str(clock, "ref_type", "")) == "ptp") ptpClock = clock;
    }
    ASSERT_NE(nullptr, ptpClock) << vantrel_test::compact(self.get());
    EXPECT_EQ(c.locked, cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(ptpClock, "locked")));
    EXPECT_STREQ(c.gmid, vantrel::nmos::vtl_json_get_str(ptpClock, "gmid", ""));

    Json sources = getJson("/x-nmos/node/v1.3/sources/");
    ASSERT_EQ(node->sources().size(), static_cast<size_t>(cJSON_GetArraySize(sources.get())));
    const cJSON* source = nullptr;
    cJSON_ArrayForEach(source, sources.get()) {
        EXPECT_STREQ(c.clockName, vantrel::nmos::vtl_json_get_str(source, "clock_name", "(none)"))
            << vantrel_test::compact(source);
    }

    // Each sender's transport file names the same clock (the identity as the
    // host gives it, which IS-04 writes in lower case).
    const std::string expectedRefclk =
        c.locked ? std::string("ptp=IEEE1588-2008:") + c.gmid + ":127" : std::string("localmac=00-00-00-00-00-00");
    ASSERT_FALSE(node->senders().empty());
    for (vantrel::nmos::Sender* sender : node->senders()) {
        const std::string sdp =
            splitResponse(get("/x-nmos/connection/v1.1/single/senders/" + sender->id + "/transportfile")).body;
        EXPECT_EQ(lowerCase(expectedRefclk), lowerCase(tsRefclk(sdp))) << sender->name << "\n" << sdp;
    }
}

INSTANTIATE_TEST_SUITE_P(Node, ClockAtStart, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference host reports its configured PTP state as a clock change when
// it starts; without a "ptp" setting it reports nothing.
TEST(ReferenceHost, ReportsItsConfiguredPtpStateWhenItStarts) {
    struct Case {
        const char* settings;
        size_t reports;
    } cases[] = {{R"({"ptp": {"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44"}})", 1},
                 {R"({"control_interfaces": ["lo"]})", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        vantrel_host::SimulatedSystem host;
        std::vector<int> reported;
        host.notificationHandler = [&](std::unique_ptr<vantrel::nmos::System::Notification> notification) {
            reported.push_back(notification->type);
        };
        Json settings = vantrel_test::parse(c.settings);
        ASSERT_TRUE(host.configureHardwareInterface(settings.get()));
        EXPECT_TRUE(reported.empty()) << "not before it starts";
        ASSERT_TRUE(host.start());
        EXPECT_EQ(std::vector<int>(c.reports, vantrel::nmos::System::Notification::TypeClockChanged), reported);
    }
}

}  // namespace
}  // namespace is04_test
