// IS-05 staging through patchStaged: the state table of answers (200, 202,
// 400, 423) with immediate, relative and absolute activation and
// cancellation on a TAI clock the test sets through the host; transport
// files filling the legs; the leg-by-leg merge; the IS-04 subscription;
// processStaged. When the timer fires is measured in activation_timing_test.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "IS04/is04_internal.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "test_endpoint.h"
#include "util/tai_time.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::ActivationMode;
using vantrel::nmos::getActivationModeFromRequest;
using vantrel::nmos::PatchStagedResult;
using vantrel_test::compact;
using vantrel_test::EndpointTest;
using vantrel_test::leg;
using vantrel_test::LogCapture;
using vantrel_test::member;
using vantrel_test::sorted;
using vantrel_test::TestEndpoint;

// Serves as the peer for receivers and senders alike. It has to be a UUID in lower case that the
// stage schema accepts, or the PATCH would be answered with 400.
const char* const kSenderId = "1c0d9a4b-52c6-4b0e-8c26-7b1d5b7e2f10";

// The answer the IS-05 handlers give for a result: scheduled activations
// that are accepted answer 202.
std::string answer(const PatchStagedResult& result, const cJSON* request) {
    // The lock is tested first, so a locked endpoint answers 423 whether or not there is a text.
    if (result.locked) return "423";
    // A result without a text and without a lock is a refusal, such as a schema violation or an
    // SDP that can't be read.
    if (!result.text) return "400";
    // The mode is taken from the request and not from the staged document. A cancellation has mode
    // null, which is neither of the scheduled modes, so it answers 200.
    const ActivationMode mode = getActivationModeFromRequest(request);
    return mode == ActivationMode::ScheduledRelative || mode == ActivationMode::ScheduledAbsolute ? "202" : "200";
}

// What one PATCH left behind, copied into plain texts so that the parsed request and the result
// can be released before the checks run.
struct Patched {
    std::string answer;
    // Stays empty when the PATCH was refused, and PatchStates relies on that to tell a refusal
    // from a success.
    std::string staged;   // the printed staged document returned, compact
    std::string request;  // the request after the call (it may be changed in place)
};

// Sends a body through patchStaged as a handler would and collects the outcome. The request is
// printed after the call, so a caller can compare it with what was sent and see changes made in
// place.
Patched patch(TestEndpoint& endpoint, const std::string& body) {
    vantrel_test::Json request = vantrel_test::parse(body.c_str());
    const PatchStagedResult result = endpoint.patchStaged(request.get(), true);
    Patched patched{answer(result, request.get()), "", compact(request.get())};
    // The returned text is parsed and printed again to bring it into the same compact form as
    // stagedText(). Without a text there is nothing to parse and staged stays empty.
    if (result.text) patched.staged = compact(vantrel_test::parse(result.text.get()).get());
    return patched;
}

// Lists the names of the top-level members in document order, joined by commas. cJSON keeps
// members as a linked list, so this order shows where a merge has put them. A text that can't be
// parsed gives an empty list.
std::string memberNames(const std::string& documentText) {
    vantrel_test::Json document = vantrel_test::parse(documentText.c_str());
    std::string names;
    for (const cJSON* item = document ? document->child : nullptr; item; item = item->next)
        names += std::string(names.empty() ? "" : ",") + item->string;
    return names;
}

// The document with its "activation" members null, as an activation leaves
// the staged one.
std::string withActivationCleared(const std::string& documentText) {
    vantrel_test::Json document = vantrel_test::parse(documentText.c_str());
    cJSON* activation = cJSON_GetObjectItemCaseSensitive(document.get(), "activation");
    // Each of the three values is replaced where it stands, so the order of the members stays the
    // same and the printed text can be compared directly with stagedText().
    for (const char* name : {"mode", "requested_time", "activation_time"})
        cJSON_ReplaceItemInObjectCaseSensitive(activation, name, cJSON_CreateNull());
    return compact(document.get());
}

// libevent reports whether a timeout is pending for the event. The null means that the remaining
// time isn't wanted.
bool timerArmed(TestEndpoint& endpoint) { return event_pending(endpoint.activationEvent, EV_TIMEOUT, nullptr) != 0; }

// One PATCH with its expected outcome. The steps of a case run in order on one endpoint, so each
// starts from the state the one before has left.
struct Step {
    const char* body;
    const char* answer;
    // Also decides whether the timer must be armed: it is expected to run exactly when this is not
    // None.
    ActivationMode pendingAfter;
};

struct StateCase {
    const char* name;
    bool sender;
    std::vector<Step> steps;
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

// PatchStates recognises an activation by comparing a step's body with this text. An immediate
// activation spelled in another way in the table would not be counted as one.
const char* const kImmediate = R"({"activation": {"mode": "activate_immediate"}})";
// Two seconds from the clock at the time of the PATCH, which the state table sets to 1700000000.
const char* const kRelative = R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "2:0"}})";
// A fixed time, 100 seconds after the clock that the state table uses.
const char* const kAbsolute =
    R"({"activation": {"mode": "activate_scheduled_absolute", "requested_time": "1700000100:0"}})";
// Mode null withdraws a scheduled activation. It is the one request in the table that is accepted
// while an activation is pending.
const char* const kCancel = R"({"activation": {"mode": null}})";

// An immediate activation has run when the PATCH returns: nothing is left
// pending, and the staged activation is cleared.
const StateCase kStates[] = {
    {"immediate_when_idle", true, {{kImmediate, "200", ActivationMode::None}}},
    {"immediate_after_immediate",
     false,
     {{kImmediate, "200", ActivationMode::None}, {kImmediate, "200", ActivationMode::None}}},
    {"relative_when_idle", false, {{kRelative, "202", ActivationMode::ScheduledRelative}}},
    {"absolute_when_idle", true, {{kAbsolute, "202", ActivationMode::ScheduledAbsolute}}},
    {"no_activation_when_idle",
     false,
     {{R"({"master_enable": true})", "200", ActivationMode::None}, {"{}", "200", ActivationMode::None}}},
    {"scheduled_without_a_requested_time",
     true,
     {{R"({"activation": {"mode": "activate_scheduled_absolute"}})", "400", ActivationMode::None},
      {R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": null}})", "400",
       ActivationMode::None}}},
    {"a_pending_activation_locks_until_cancelled",
     false,
     {{kRelative, "202", ActivationMode::ScheduledRelative},
      {kImmediate, "423", ActivationMode::ScheduledRelative},
      {kAbsolute, "423", ActivationMode::ScheduledRelative},
      {R"({"master_enable": true})", "423", ActivationMode::ScheduledRelative},
      {kCancel, "200", ActivationMode::None},
      {kImmediate, "200", ActivationMode::None}}},
    {"schema_violations",
     true,
     {{R"({"master_enable": "yes"})", "400", ActivationMode::None},
      {R"({"activation": {"mode": "activate_later"}})", "400", ActivationMode::None},
      {R"({"activation": {"requested_time": "1:0"}})", "400", ActivationMode::None},
      {R"({"activation": {"mode": null, "activation_time": "1:0"}})", "400", ActivationMode::None},
      {R"({"transport_params": [{"destination_port": 70000}]})", "400", ActivationMode::None},
      {R"({"transport_file": {"data": null, "type": null}})", "400", ActivationMode::None},
      {R"({"receiver_id": "not-a-uuid"})", "400", ActivationMode::None},
      {"[]", "400", ActivationMode::None}}},
};

class PatchStates : public EndpointTest, public ::testing::WithParamInterface<StateCase> {};

// After each step this checks four things that must agree: the answer, the pending mode, the timer
// and the staged document. It also counts the hand-overs, so an activation that ran twice or not
// at all is noticed.
TEST_P(PatchStates, AnswerAndPendingActivation) {
    const StateCase& c = GetParam();
    // The clock has to be fixed first, since absolute activations are measured against it.
    host().setTaiTime({1700000000, 0});
    TestEndpoint& endpoint = c.sender ? sender() : receiver();
    for (const Step& step : c.steps) {
        const std::string before = endpoint.stagedText();
        // An activation is counted in activations when master_enable is true and in transports
        // when it is false. The sum covers both, so a case doesn't depend on which way it went.
        const int handOversBefore = endpoint.activations + endpoint.transports;
        const Patched patched = patch(endpoint, step.body);
        EXPECT_EQ(step.answer, patched.answer) << step.body;
        EXPECT_EQ(step.pendingAfter, endpoint.pendingActivation) << step.body;
        EXPECT_EQ(step.pendingAfter != ActivationMode::None, timerArmed(endpoint)) << step.body;
        // Needs the answer 200 as well as the body, because the same immediate request is answered
        // with 423 while another activation is pending.
        const bool activated = patched.answer == "200" && std::string(step.body) == kImmediate;
        EXPECT_EQ(handOversBefore + (activated ? 1 : 0), endpoint.activations + endpoint.transports) << step.body;
        // The returned document is the one from before the activation cleared its block. After an
        // immediate activation it therefore differs from the stored one in the three activation
        // members, and in the other accepted cases the two are equal.
        if (patched.staged.empty())
            EXPECT_EQ(before, endpoint.stagedText()) << "a refused PATCH changes nothing: " << step.body;
        else if (activated)
            EXPECT_EQ(withActivationCleared(patched.staged), endpoint.stagedText()) << step.body;
        else
            EXPECT_EQ(patched.staged, endpoint.stagedText()) << step.body;
    }
}

INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, PatchStates, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointTest, NoPatchAndUnreadableSchemaAreRefused) {
    TestEndpoint& endpoint = receiver();
    LogCapture errors(vantrel::logger::error);
    // A null request is refused before any schema is looked at, with its own log line and no text.
    EXPECT_EQ(nullptr, endpoint.patchStaged(nullptr, true).text);
    EXPECT_EQ("No patch\n", errors.text());
    // The same text for receivers as for senders; also when the schema is missing.
    ASSERT_EQ(0, unlink((std::string(vantrel_test::kConfigDir) + "schemas/v1.0-receiver-stage-schema.json").c_str()));
    // The body itself is valid, so the 400 comes from the schema file that was just removed: a
    // patch that can't be validated is refused, not let through.
    EXPECT_EQ("400", patch(endpoint, R"({"master_enable": true})").answer);
    EXPECT_TRUE(errors.contains("Sender error validating patch\n"));
}

TEST_F(EndpointTest, ImmediateActivationMakesTheStagedDocumentActive) {
    VANTREL_REQUIRE_SCHEMAS();
    host().setTaiTime({1700000000, 5});
    TestEndpoint& endpoint = sender();
    endpoint.transportParams = {leg(5000, 5004, "239.1.1.1")};
    endpoint.interfaceBindings = {"lo"};
    // rtp_enabled starts as false and is turned on by the patch, so the active document can be
    // right only if the merge came before the activation.
    endpoint.stageLegs(R"([{"destination_ip": "239.1.1.1", "source_ip": "auto", "destination_port": 5004,
                             "source_port": 5000, "rtp_enabled": false}])");
    const Patched patched = patch(endpoint, std::string(R"({"master_enable": true, "receiver_id": ")") + kSenderId +
                                                R"(", "transport_params": [{"rtp_enabled": true}],
                                                   "activation": {"mode": "activate_immediate"}})");
    ASSERT_EQ("200", patched.answer);
    // The returned document still holds the activation block, with the host's clock as the time of
    // activation. Both sides are sorted because the order of the members doesn't matter here.
    EXPECT_EQ(sorted(R"({"mode":"activate_immediate","requested_time":null,"activation_time":"1700000000:5"})"),
              sorted(member(patched.staged, {"activation"})));
    ASSERT_EQ(1, endpoint.activations) << "done before the PATCH returns";
    EXPECT_EQ(ActivationMode::None, endpoint.pendingActivation);
    // The stored document has its block cleared already, so the next PATCH is not locked out.
    EXPECT_EQ(sorted(R"({"mode":null,"requested_time":null,"activation_time":null})"),
              sorted(member(endpoint.stagedText(), {"activation"})));
    // The active document is the staged one as it was, with "auto" resolved,
    // and the activation block as staged.
    std::string expectedActive = patched.staged;
    // The 18 is the length of "source_ip":"auto" with its quotes. The ASSERT on the answer above
    // matters here: with an empty text, find would give npos and replace would throw.
    expectedActive.replace(expectedActive.find(R"("source_ip":"auto")"), 18, R"("source_ip":"127.0.0.1")");
    EXPECT_EQ(expectedActive, endpoint.activeWhenActivated);
    // An activation takes the peer from the document into the subscription, unlike forceEnable,
    // which leaves it null.
    EXPECT_EQ(std::string(R"({"receiver_id":")") + kSenderId + R"(","active":true})", endpoint.subscription());
    EXPECT_TRUE(endpoint.is04Active);
    EXPECT_EQ("", vantrel_test::schemaErrors(endpoint.activeText(), "is-05/v1.0/v1.0-sender-response-schema.json"));
}

// One requested time with the normalised time and the timer delay that follow from it. The
// expected values hold for a clock of 100.7 seconds, so changing the clock in the test means
// working out the table again.
struct TimeCase {
    const char* name;
    const char* mode;
    const char* requestedTime;
    const char* activationTime;  // with the clock at 100:700000000
    const char* delayTrace;      // seconds:microseconds, as traced
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

// Relative 2:500000000 on a clock of 100:700000000 gives 103:200000000. 0:2500000000 gives the
// same, as full seconds are carried over from the nanoseconds. For an absolute time the delay is
// the difference: 102.5 - 100.7 = 1.8 s, traced as 1:800000. A time in the past is kept as it is,
// with a delay of zero. Seconds beyond the range end at 9223372036:854775807, the largest signed
// 64-bit count of nanoseconds; less the clock that leaves 9223371936.154775807 s, cut to
// microseconds.
const TimeCase kTimes[] = {
    {"relative", "activate_scheduled_relative", "2:500000000", "103:200000000", "2:500000"},
    {"relative_nanoseconds_past_a_second", "activate_scheduled_relative", "0:2500000000", "103:200000000", "2:500000"},
    {"absolute", "activate_scheduled_absolute", "101:0", "101:0", "0:300000"},
    {"absolute_nanoseconds_past_a_second", "activate_scheduled_absolute", "100:2500000000", "102:500000000",
     "1:800000"},
    {"absolute_in_the_past", "activate_scheduled_absolute", "99:999999999", "99:999999999", "0:0"},
    {"absolute_seconds_past_the_clock_range", "activate_scheduled_absolute", "9999999999999999999999999:0",
     "9223372036:854775807", "9223371936:154775"},
    {"relative_seconds_past_the_clock_range", "activate_scheduled_relative",
     "0000000000000000000000000099999999999999999999:999999999", "9223372036:854775807", "9223371936:154775"},
};

class ActivationTimes : public EndpointTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ActivationTimes, NormalisedActivationTimeAndTimerDelay) {
    const TimeCase& c = GetParam();
    host().setTaiTime({100, 700000000});
    TestEndpoint& endpoint = receiver();
    // Debug level, because the delay is read from a trace line. It has to start before the PATCH
    // that writes the line.
    LogCapture log(vantrel::logger::debug);
    const Patched patched = patch(endpoint, std::string(R"({"activation": {"mode": ")") + c.mode +
                                                R"(", "requested_time": ")" + c.requestedTime + "\"}}");
    ASSERT_EQ("202", patched.answer);
    // member() returns JSON text, so the expected time is put in quotes.
    EXPECT_EQ(std::string("\"") + c.activationTime + "\"", member(patched.staged, {"activation", "activation_time"}));
    // The requested time stays as the client wrote it, even with leading zeros or too many
    // nanoseconds. It is activation_time that holds the normalised value.
    EXPECT_EQ(std::string("\"") + c.requestedTime + "\"", member(patched.staged, {"activation", "requested_time"}));
    EXPECT_TRUE(log.contains(std::string("Activating resource receiver-under-test in ") + c.delayTrace + "d\n"))
        << log.text();
    EXPECT_TRUE(timerArmed(endpoint));
    // Cancelled before it fires.
    EXPECT_EQ("200", patch(endpoint, kCancel).answer);
    EXPECT_FALSE(timerArmed(endpoint));
    EXPECT_EQ(ActivationMode::None, endpoint.pendingActivation);
    // The cancellation has to stop the timer and not run the activation early.
    EXPECT_EQ(0, endpoint.activations);
}

INSTANTIATE_TEST_SUITE_P(SenderReceiverBase, ActivationTimes, ::testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointTest, MergedMembersMoveToTheEndAndThePeerKeyComesBack) {
    TestEndpoint& endpoint = sender();
    // The order of a new sender's document, as the starting point for the moves below.
    EXPECT_EQ("receiver_id,master_enable,activation,transport_params", memberNames(endpoint.stagedText()));
    Patched patched = patch(endpoint, R"({"master_enable": true})");
    // A merged member leaves its place and is added at the end, even when the others stay as they
    // were. Code that compares staged texts must allow for this.
    EXPECT_EQ("receiver_id,activation,transport_params,master_enable", memberNames(patched.staged));
    patched = patch(endpoint, R"({"receiver_id": null})");
    // A null from the patch is stored as a value: receiver_id moves to the end like any merged
    // member and is not dropped from the document.
    EXPECT_EQ("activation,transport_params,master_enable,receiver_id", memberNames(patched.staged));
    EXPECT_EQ("null", member(patched.staged, {"receiver_id"}));
}

TEST_F(EndpointTest, LegsMergeOneByOneAndExtraPatchLegsAreIgnored) {
    TestEndpoint& endpoint = sender();
    endpoint.stageLegs(R"([{"destination_ip": "239.1.1.1", "destination_port": 5004, "rtp_enabled": false},
                            {"destination_ip": "239.1.1.2", "destination_port": 5004, "rtp_enabled": false}])");
    // The empty first leg keeps the place of leg 0 and changes nothing in it. The second replaces
    // two members of leg 1, which keeps its port 5004. The third has no staged leg to go into,
    // since a PATCH can't add legs.
    const Patched patched = patch(endpoint, R"({"transport_params": [{}, {"destination_ip": "239.9.9.9",
                                              "rtp_enabled": true}, {"destination_ip": "239.7.7.7"}]})");
    ASSERT_EQ("200", patched.answer);
    EXPECT_EQ(sorted(R"([{"destination_ip":"239.1.1.1","destination_port":5004,"rtp_enabled":false},)"
                     R"({"destination_port":5004,"destination_ip":"239.9.9.9","rtp_enabled":true}])"),
              sorted(member(patched.staged, {"transport_params"})));
}

TEST_F(EndpointTest, PortDigitsBecomeANumberAndAutoWaitsForTheActivation) {
    // The stage schema refuses port texts other than "auto"; with a schema that
    // lets them through, the digits are stored as the number they give.
    vantrel_test::writeFile(std::string(vantrel_test::kConfigDir) + "schemas/v1.0-sender-stage-schema.json", "{}");
    TestEndpoint& endpoint = sender();
    // The two records have different ports, 5004 and 6004, so the result shows which of them
    // "auto" takes.
    endpoint.transportParams = {leg(5000, 5004, "239.1.1.1"), leg(5000, 6004, "239.1.1.2")};
    endpoint.stageLegs(R"([{"destination_port": 5004}, {"destination_port": 6004}])");
    // "5006x" shows that the leading digits are taken and the rest is dropped.
    const Patched patched = patch(endpoint, R"({"transport_params": [{"destination_port": "5006x"},
                                              {"destination_port": "auto"}], "activation": {"mode": "activate_immediate"}})");
    ASSERT_EQ("200", patched.answer);
    // The staged document keeps "auto" even though the activation has run. The value is put in for
    // the active document alone.
    EXPECT_EQ(R"([{"destination_port":5006},{"destination_port":"auto"}])",
              member(patched.staged, {"transport_params"}));
    EXPECT_EQ(R"([{"destination_port":5006},{"destination_port":"auto"}])",
              member(patched.request, {"transport_params"}))
        << "changed in the caller's patch";
    // Leg 1 gets 5004 and not the 6004 of its own record, since ports are resolved from leg 0.
    EXPECT_EQ(R"([{"destination_port":5006},{"destination_port":5004}])",
              member(endpoint.activeText(), {"transport_params"}));
}

// Every PATCH that changes the registration's subscription gives it a new
// version and reports it for a partial registration, the cancellation of a
// scheduled activation (mode null) included; one that leaves the
// subscription as it was does neither, unless it activates.
TEST_F(EndpointTest, SubscriptionFollowsAPatchWithANewVersion) {
    TestEndpoint& endpoint = receiver();
    const std::string activeBefore = endpoint.activeText();
    const std::string enabled = std::string(R"({"sender_id":")") + kSenderId + R"(","active":true})";
    const std::string disabled = R"({"sender_id":null,"active":false})";
    // The version tells which steps wrote a new one. Step 2 changes nothing and keeps the time of
    // step 1. Step 3 leaves the subscription the same but schedules an activation, so it gets
    // 1700000003:0. Step 4 cancels that activation and disables, which also sets the peer to null.
    // Step 5 repeats the disabled state and keeps the version of step 4.
    const struct {
        std::string body;
        std::string subscription;
        const char* version;  // at a TAI time of 1700000000 + the step's number
    } steps[] = {
        {std::string(R"({"master_enable": true, "sender_id": ")") + kSenderId + "\"}", enabled, "1700000001:0"},
        {R"({"master_enable": true})", enabled, "1700000001:0"},
        {R"({"activation": {"mode": "activate_scheduled_relative", "requested_time": "10:0"}})", enabled,
         "1700000003:0"},
        {R"({"master_enable": false, "activation": {"mode": null}})", disabled, "1700000004:0"},
        {R"({"master_enable": false})", disabled, "1700000004:0"},
        {R"({"master_enable": true})", enabled, "1700000006:0"},  // the staged peer comes back
    };
    long second = 1700000000;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        // The clock moves on by one second before each step, so a version that was written again
        // can't equal the old one.
        host().setTaiTime({++second, 0});
        const std::string versionBefore = endpoint.registrationVersion();
        {
            // Emptied before each PATCH so that what is found later was reported by this step. The
            // block gives the mutex back before the PATCH runs.
            std::lock_guard<std::mutex> lock(node()->is04->mChangedResourcesMutex);
            node()->is04->mChangedResources.clear();
        }
        const Patched patched = patch(endpoint, step.body);
        // Step 3 is scheduled and answers 202, the others 200, so the first digit is compared.
        ASSERT_EQ(patched.answer.substr(0, 1), "2");
        EXPECT_EQ(step.subscription, endpoint.subscription());
        EXPECT_EQ(step.version, endpoint.registrationVersion());
        // Held until the end of this pass of the loop, as the set is read in the check below.
        std::lock_guard<std::mutex> lock(node()->is04->mChangedResourcesMutex);
        // Works in both directions: a step with a new version must be in the set, and a step that
        // kept its version must not be.
        EXPECT_EQ(versionBefore != step.version, node()->is04->mChangedResources.count(&endpoint) == 1)
            << "a new version goes to the registry";
    }
    // Disabling sets the peer to null in the subscription but not in the staged document. That is
    // where step 6 gets it back from.
    EXPECT_EQ(std::string("\"") + kSenderId + "\"", member(endpoint.stagedText(), {"sender_id"})) << "stays staged";
    // Nothing was activated in the six steps, so the active document and is04Active must be as
    // they were at the start.
    EXPECT_EQ(activeBefore, endpoint.activeText());
    EXPECT_EQ(0, endpoint.activations + endpoint.transports);
    EXPECT_FALSE(endpoint.is04Active);
}

TEST_F(EndpointTest, ForcedStatesShowInTheSubscriptionAfterAPatch) {
    // A PATCH without activation writes the subscription but not is04Active;
    // a forced disable or enable still leaves the subscription showing it.
    TestEndpoint& endpoint = receiver();
    host().setTaiTime({1700000000, 0});
    ASSERT_EQ("200",
              patch(endpoint, std::string(R"({"master_enable": true, "sender_id": ")") + kSenderId + "\"}").answer);
    // Here the subscription shows an active receiver while is04Active is false. A forced disable
    // that looked at the flag alone would find nothing to do.
    ASSERT_FALSE(endpoint.is04Active);
    host().setTaiTime({1700000001, 0});
    endpoint.forceDisable();
    EXPECT_EQ(R"({"sender_id":null,"active":false})", endpoint.subscription());
    EXPECT_EQ("1700000001:0", endpoint.registrationVersion());

    // The opposite case: the flag is true, and the PATCH then makes the subscription show false.
    // forceEnable has to notice that and write it again.
    endpoint.is04Active = true;
    ASSERT_EQ("200", patch(endpoint, R"({"master_enable": false})").answer);
    host().setTaiTime({1700000002, 0});
    endpoint.forceEnable();
    EXPECT_EQ(R"({"sender_id":null,"active":true})", endpoint.subscription());
    EXPECT_EQ("1700000002:0", endpoint.registrationVersion());
    host().setTaiTime({1700000003, 0});
    // The flag and the subscription agree by now, so this call keeps the version of second 2
    // although the clock stands at 3.
    endpoint.forceEnable();
    EXPECT_EQ("1700000002:0", endpoint.registrationVersion()) << "nothing to show: no new version";
}

TEST_F(EndpointTest, DisabledActivationDeactivatesOnTheHost) {
    TestEndpoint& endpoint = receiver();
    // Set beforehand, since a new endpoint starts inactive and the check at the end would
    // otherwise pass without any change.
    endpoint.is04Active = true;
    ASSERT_EQ("200",
              patch(endpoint, R"({"master_enable": false, "activation": {"mode": "activate_immediate"}})").answer);
    EXPECT_EQ(0, endpoint.activations);
    // With master_enable false the activation goes to the host as a deactivation and is counted as
    // a transport hand-over, not as an activation.
    EXPECT_EQ(1, endpoint.transports);
    EXPECT_EQ(1, host().callCount("deactivateResource"));
    EXPECT_EQ(R"({"sender_id":null,"active":false})", endpoint.subscription());
    EXPECT_FALSE(endpoint.is04Active);

    LogCapture errors(vantrel::logger::error);
    // The immediate activation has already been processed, so nothing is pending. A direct call
    // then returns false and logs the reason without handing anything over.
    EXPECT_FALSE(endpoint.processStaged());
    EXPECT_EQ("Activation not pending for resource: receiver-under-test\n", errors.text());
}

TEST_F(EndpointTest, FailedActivationKeepsTheNewActiveDocument) {
    TestEndpoint& endpoint = sender();
    // Makes the hand-over to the sender fail while everything before it succeeds.
    endpoint.activateResult = false;
    // The PATCH still answers 200: it reports that the document was staged, and not whether the
    // activation worked.
    ASSERT_EQ("200",
              patch(endpoint, R"({"master_enable": true, "activation": {"mode": "activate_immediate"}})").answer);
    EXPECT_EQ(1, endpoint.activations);
    // The new active document is not rolled back when the activation fails, and nothing stays
    // pending, so the next PATCH isn't locked.
    EXPECT_EQ("true", member(endpoint.activeText(), {"master_enable"}));
    EXPECT_EQ(ActivationMode::None, endpoint.pendingActivation);
    EXPECT_FALSE(endpoint.is04Active) << "the subscription keeps what the PATCH wrote";
    EXPECT_EQ(R"({"receiver_id":null,"active":true})", endpoint.subscription());
}

// A receiver's transport files: the streams fill the legs.
class TransportFileTest : public EndpointTest {
protected:
    // The SDP goes through quoted() to become a JSON string with its line breaks escaped. The text
    // in more is put behind the transport_file object and so has to begin with a comma, as in the
    // call with "transport_params" below.
    std::string body(const std::string& sdp, const std::string& more = "") {
        return R"({"transport_file": {"data": )" + vantrel_test::quoted(sdp) + R"(, "type": "application/sdp"})" +
               more + "}";
    }
    TestEndpoint& videoReceiverWithTwoLegs() {
        TestEndpoint& endpoint = receiver();
        // The SDP texts describe video streams, so the receiver is given the matching media type
        // before the first PATCH.
        endpoint.mediaType = vantrel::nmos::Resource::MediaType::Video;
        // Leg 0 starts off and leg 1 on. A file with one stream has to turn both round, so neither
        // value can be right by accident.
        endpoint.stageLegs(R"([{"multicast_ip": "239.0.0.1", "destination_port": 5000, "interface_ip": "127.0.0.1",
                                 "source_ip": null, "rtp_enabled": false},
                                {"multicast_ip": "239.0.0.2", "destination_port": 5000, "interface_ip": "127.0.0.1",
                                 "source_ip": null, "rtp_enabled": true}])");
        return endpoint;
    }
};

// The source-filter line supplies source_ip, the m= line the port, and the c= line the group,
// whose "/32" must not reach the leg.
const char* const kOneStream =
    "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=one\nt=0 0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1/32\n"
    "a=source-filter: incl IN IP4 239.1.1.1 10.0.0.1\na=rtpmap:96 raw/90000\n";
// Two streams in a DUP group, each with its own port, group and source. A value in a leg therefore
// tells which stream it came from.
const char* const kTwoStreams =
    "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=two\nt=0 0\na=group:DUP a b\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1/32\n"
    "a=source-filter: incl IN IP4 239.1.1.1 10.0.0.1\na=mid:a\nm=video 5006 RTP/AVP 96\nc=IN IP4 239.2.2.2/32\n"
    "a=source-filter: incl IN IP4 239.2.2.2 10.0.0.2\na=mid:b\n";

TEST_F(TransportFileTest, OneStreamFillsLegZeroAndTurnsTheOtherLegsOff) {
    VANTREL_REQUIRE_SCHEMAS();
    TestEndpoint& endpoint = videoReceiverWithTwoLegs();
    const Patched patched = patch(endpoint, body(kOneStream));
    ASSERT_EQ("200", patched.answer);
    // Leg 0 takes its group, port and source from the stream and is turned on. Leg 1 has no
    // stream, so rtp_enabled becomes false and its other members stay.
    EXPECT_EQ(sorted(R"([{"multicast_ip":"239.1.1.1","destination_port":5004,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":"10.0.0.1","rtp_enabled":true},)"
                     R"({"multicast_ip":"239.0.0.2","destination_port":5000,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":null,"rtp_enabled":false}])"),
              sorted(member(patched.staged, {"transport_params"})));
    EXPECT_EQ(patched.request, vantrel_test::compact(vantrel_test::parse(body(kOneStream).c_str()).get()))
        << "generated legs are not put into the caller's patch";
    // The connection address without its TTL: the staged document stays valid.
    EXPECT_EQ("", vantrel_test::schemaErrors(patched.staged, "is-05/v1.0/v1.0-receiver-response-schema.json"));
}

// What the PATCH gives beside the file wins, "rtp_enabled": false too.
TEST_F(TransportFileTest, StreamsFillOnlyWhatThePatchLegsLeaveOut) {
    // Two interfaces are needed for two generated legs. With the single one of the next test, the
    // second stream would not be used.
    useInterfaces({{"lo", "127.0.0.1", "00-00-00-00-00-00"}, {"eth1", "192.0.2.1", "00-00-00-00-00-01"}});
    TestEndpoint& endpoint = videoReceiverWithTwoLegs();
    // Leg 0 gives just rtp_enabled and leg 1 just a group, so the streams have to supply the rest.
    // The third, empty leg goes beyond the staged ones and must not add a leg.
    const std::string request =
        body(kTwoStreams, R"(, "transport_params": [{"rtp_enabled": false}, {"multicast_ip": "239.9.9.9"}, {}])");
    const Patched patched = patch(endpoint, request);
    ASSERT_EQ("200", patched.answer);
    EXPECT_EQ(patched.request, vantrel_test::compact(vantrel_test::parse(request.c_str()).get()))
        << "the caller's patch is left as it was";
    EXPECT_EQ(sorted(R"([{"multicast_ip":"239.1.1.1","destination_port":5004,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":"10.0.0.1","rtp_enabled":false},)"
                     R"({"multicast_ip":"239.9.9.9","destination_port":5006,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":"10.0.0.2","rtp_enabled":true}])"),
              sorted(member(patched.staged, {"transport_params"})));
}

TEST_F(TransportFileTest, NoMoreGeneratedLegsThanControlInterfaces) {
    TestEndpoint& endpoint = videoReceiverWithTwoLegs();  // the node has one interface
    const Patched patched = patch(endpoint, body(kTwoStreams));
    ASSERT_EQ("200", patched.answer);
    EXPECT_EQ(sorted(R"({"multicast_ip":"239.1.1.1","destination_port":5004,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":"10.0.0.1","rtp_enabled":true})"),
              sorted(member(patched.staged, {"transport_params", "0"})));
    // Compare the test with one stream, where leg 1 is turned off. What counts for that is the
    // number of streams in the file and not the number of legs generated from them.
    EXPECT_EQ(sorted(R"({"multicast_ip":"239.0.0.2","destination_port":5000,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":null,"rtp_enabled":true})"),
              sorted(member(patched.staged, {"transport_params", "1"})))
        << "leg 1 has a stream: it stays as it was";
}

TEST_F(TransportFileTest, AnySourceFileConfiguresLegZeroAndAnUnparsableOneIsRefused) {
    TestEndpoint& endpoint = videoReceiverWithTwoLegs();
    // Without a source-filter line the source address becomes null, which means any source. The
    // connection address has no TTL here, and the result is the same as with one.
    const char* const noFilter = "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\n";
    Patched patched = patch(endpoint, body(noFilter));
    ASSERT_EQ("200", patched.answer);
    EXPECT_EQ(sorted(R"([{"multicast_ip":"239.1.1.1","destination_port":5004,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":null,"rtp_enabled":true},)"
                     R"({"multicast_ip":"239.0.0.2","destination_port":5000,"interface_ip":"127.0.0.1",)"
                     R"("source_ip":null,"rtp_enabled":false}])"),
              sorted(member(patched.staged, {"transport_params"})));
    // The file is kept in the staged document as it was sent. The doubled backslashes are there
    // because member() returns JSON text, in which a line break is written as an escape.
    EXPECT_EQ(std::string(
                  "{\"data\":\"v=0\\nm=video 5004 RTP/AVP 96\\nc=IN IP4 239.1.1.1\\n\",\"type\":\"application/sdp\"}"),
              member(patched.staged, {"transport_file"}));

    const std::string before = endpoint.stagedText();
    LogCapture errors(vantrel::logger::error);
    // The byte 0xff can't occur in UTF-8, which makes this SDP unreadable although the JSON around
    // it is parsed and passes on to patchStaged.
    vantrel_test::Json request = vantrel_test::parse(body("v=0\ns=\xff\nm=video 5004 RTP/AVP 96\n").c_str());
    // Called directly instead of through patch(), because Patched doesn't carry the debug text
    // that is checked below.
    const PatchStagedResult refused = endpoint.patchStaged(request.get(), true);
    // No text and no lock is the combination that answer() turns into 400.
    EXPECT_FALSE(refused.text);
    EXPECT_FALSE(refused.locked);
    EXPECT_EQ("transport_file data could not be read as SDP", refused.debug);
    EXPECT_TRUE(errors.contains("Could not parse SDP file\n"));
    EXPECT_EQ(before, endpoint.stagedText()) << "nothing changed";
}

}  // namespace
