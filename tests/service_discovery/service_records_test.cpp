// The discovered-service record, the ordering of candidates and the reading of
// TXT values: plain functions, no thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_discovery/service_discovery/avahi_dns_client_internal.h"
#include "service_discovery/service_discovery/candidate_order_internal.h"
#include "support/log_capture.h"
#include "util/number_text.h"

using namespace vantrel;
using vantrel_test::LogCapture;

namespace {

// The name is derived from the address, so services with different addresses also differ in name.
// The versions go into the list; apiVersion stays empty until expandCandidates() makes one
// candidate per version.
ServiceInfo service(const std::string& address, int port, int pri, const std::vector<std::string>& versions) {
    ServiceInfo info;
    info.address = address;
    info.name = "host-" + address;
    info.port = port;
    info.pri = pri;
    info.apiVersions = versions;
    return info;
}

// Runs both steps in the order they depend on: expansion gives each candidate its single version,
// then ordering sorts them, drops invalid ones and merges neighbouring copies of one service. The
// result is text such as "a v1.3 10", with address, version and priority.
std::vector<std::string> ordered(std::vector<ServiceInfo> services) {
    std::vector<ServiceInfo> candidates = expandCandidates(std::move(services));
    orderCandidates(candidates);
    std::vector<std::string> lines;
    for (const ServiceInfo& candidate : candidates)
        lines.push_back(candidate.address + " " + candidate.apiVersion + " " + std::to_string(candidate.pri));
    return lines;
}

TEST(ServiceInfo, FreshRecordHasNoPortPriorityOrCounters) {
    const ServiceInfo info;
    EXPECT_EQ(-1, info.port);
    EXPECT_EQ(-1, info.pri);
    // -1 stands for "not announced", which keeps a counter of 0 usable as a real value.
    for (int counter : {info.ver_slf, info.ver_src, info.ver_flw, info.ver_dvc, info.ver_snd, info.ver_rcv})
        EXPECT_EQ(-1, counter);
    EXPECT_FALSE(info.secure);
    EXPECT_FALSE(info.changed);
}

TEST(ServiceInfo, EqualityIgnoresVersionChangeMarkAndProtocol) {
    ServiceInfo a = service("10.0.0.1", 80, 10, {"v1.2"});
    ServiceInfo b = a;
    b.apiVersion = "v1.3";
    b.changed = true;
    b.apiVersions = {"v1.0"};
    b.apiProto = "https";
    // Two copies of one service that differ just in version are equal, which is what allows them
    // to be merged into one candidate.
    EXPECT_TRUE(a == b);

    // Pairs a field's name, for the failure message, with a lambda that changes that field. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Change {
        const char* what;
        void (*apply)(ServiceInfo&);
    };
    const Change changes[] = {
        {"address", [](ServiceInfo& s) { s.address = "10.0.0.2"; }},
        {"name", [](ServiceInfo& s) { s.name = "other"; }},
        {"port", [](ServiceInfo& s) { s.port = 81; }},
        {"pri", [](ServiceInfo& s) { s.pri = 11; }},
        {"secure", [](ServiceInfo& s) { s.secure = true; }},
        {"apiSelector", [](ServiceInfo& s) { s.apiSelector = "x"; }},
        {"ver_slf", [](ServiceInfo& s) { s.ver_slf = 1; }},
        {"ver_src", [](ServiceInfo& s) { s.ver_src = 1; }},
        {"ver_flw", [](ServiceInfo& s) { s.ver_flw = 1; }},
        {"ver_dvc", [](ServiceInfo& s) { s.ver_dvc = 1; }},
        {"ver_snd", [](ServiceInfo& s) { s.ver_snd = 1; }},
        {"ver_rcv", [](ServiceInfo& s) { s.ver_rcv = 1; }},
    };
    for (const Change& change : changes) {
        // Starts from a fresh copy of the record, so exactly one field differs and a failure
        // points at that field.
        ServiceInfo changed = a;
        change.apply(changed);
        EXPECT_FALSE(a == changed) << change.what;
    }
}

TEST(ServiceInfo, UrlHostUsesTheNameWhenSecureElseTheAddress) {
    ServiceInfo info = service("192.0.2.7", 8235, 0, {});
    info.name = "reg.example.test";
    EXPECT_EQ("192.0.2.7:8235", info.urlHost());
    info.secure = true;
    EXPECT_EQ("reg.example.test:8235", info.urlHost());
    info.port = -1;
    // An unset port is printed as it is. urlHost() does not reject such a record, so validity has
    // to be checked elsewhere.
    EXPECT_EQ("reg.example.test:-1", info.urlHost());
    info.secure = false;
    // The brackets of an IPv6 address are already part of the stored text; urlHost() adds none.
    info.address = "[2001:db8::1]";
    EXPECT_EQ("[2001:db8::1]:-1", info.urlHost());
}

TEST(CandidateOrder, NoServicesGiveNoCandidates) { EXPECT_TRUE(ordered({}).empty()); }

TEST(CandidateOrder, TwoVersionsOfOneServiceCollapseIntoTheGreater) {
    // Expansion gives v1.2 and v1.3, ordering puts v1.3 first, and the v1.2 copy right behind it
    // is merged into it.
    EXPECT_EQ((std::vector<std::string>{"a v1.3 10"}), ordered({service("a", 1, 10, {"v1.2", "v1.3"})}));
}

TEST(CandidateOrder, EqualPrioritiesGoByVersionAndKeepSeparatedCopies) {
    const std::vector<std::string> result =
        ordered({service("a", 1, 10, {"v1.2", "v1.3"}), service("b", 2, 10, {"v1.2", "v1.3"})});
    // Nothing is merged here: after sorting by version, the two copies of one service are no
    // longer neighbours.
    ASSERT_EQ(4u, result.size());
    // A and B compare equivalent: each version's pair comes in either order.
    EXPECT_EQ("v1.3", result[0].substr(2, 4));
    EXPECT_EQ("v1.3", result[1].substr(2, 4));
    EXPECT_EQ("v1.2", result[2].substr(2, 4));
    EXPECT_EQ("v1.2", result[3].substr(2, 4));
    // The two v1.3 lines differ, so one is from a and the other from b; the same goes for the v1.2
    // lines below.
    EXPECT_NE(result[0], result[1]);
    EXPECT_NE(result[2], result[3]);
}

TEST(CandidateOrder, LowerPriorityFirstAndNoPriorityLast) {
    // Priority decides before version: "zero" leads with v1.2 ahead of newer versions. 0 is a real
    // priority and the best one here, while -1 means none and goes last although it is numerically
    // smallest.
    EXPECT_EQ((std::vector<std::string>{"zero v1.2 0", "five v1.3 5", "twenty v1.3 20", "none v1.3 -1"}),
              ordered({service("none", 1, -1, {"v1.3"}), service("twenty", 2, 20, {"v1.3"}),
                       service("five", 3, 5, {"v1.3"}), service("zero", 4, 0, {"v1.2"})}));
}

TEST(CandidateOrder, InvalidCandidatesAreDropped) {
    ServiceInfo rejected = service("bad", -1, -1, {"v1.3"});
    ServiceInfo nameless = service("", 5, 1, {"v1.3"});
    // service() would have left the name "host-", and a name alone is enough to be valid. Clearing
    // it leaves a record with neither address nor name.
    nameless.name.clear();
    EXPECT_EQ((std::vector<std::string>{"good v1.2 30"}),
              ordered({rejected, nameless, service("good", 2, 30, {"v1.2"})}));
    // The opposite case: the address is empty, but the name "host-" remains, so the record counts
    // as valid.
    ServiceInfo nameOnly = service("", 7, 1, {});
    EXPECT_TRUE(isValidCandidate(nameOnly));
    EXPECT_FALSE(isValidCandidate(rejected));
}

TEST(CandidateOrder, ServiceWithoutVersionsSortsAfterVersionedOnesOfItsPriority) {
    // The version of b is empty, which leaves two spaces in its line. Expansion still gives a
    // service without versions one candidate instead of losing it.
    EXPECT_EQ((std::vector<std::string>{"a v1.2 10", "b  10"}),
              ordered({service("b", 2, 10, {}), service("a", 1, 10, {"v1.2"})}));
}

// Standard sorting needs a strict weak order; with a comparator that breaks it the behaviour is
// undefined. The test checks the rules directly on all pairs and triples of 12 records, four
// priorities times three versions.
TEST(CandidateOrder, OrderIsAStrictWeakOrder) {
    std::vector<ServiceInfo> all;
    for (int pri : {-4, -1, 0, 5}) {  // a TXT "pri" may be negative too
        for (const char* version : {"", "v1.2", "v1.3"}) {
            // Records of priority 5 also lack a port, so the comparison is tried on unusual
            // records too.
            ServiceInfo info = service("x", pri == 5 ? -1 : 1, pri, {});
            // Set directly, because these records go to the comparison without passing through
            // expandCandidates().
            info.apiVersion = version;
            all.push_back(info);
        }
    }
    for (const ServiceInfo& a : all) {
        // No record may come before itself.
        EXPECT_FALSE(candidateBefore(a, a));
        for (const ServiceInfo& b : all) {
            if (!candidateBefore(a, b)) continue;
            // If a comes before b, b must not come before a.
            EXPECT_FALSE(candidateBefore(b, a));
            for (const ServiceInfo& c : all) {
                if (candidateBefore(b, c)) {
                    // Order must carry over: a before b and b before c put a before c.
                    EXPECT_TRUE(candidateBefore(a, c));
                }
            }
        }
    }
    // Equivalence (neither before the other) is transitive.
    const auto equivalent = [](const ServiceInfo& a, const ServiceInfo& b) {
        return !candidateBefore(a, b) && !candidateBefore(b, a);
    };
    for (const ServiceInfo& a : all)
        for (const ServiceInfo& b : all)
            for (const ServiceInfo& c : all) {
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c))
                        << a.pri << a.apiVersion << " " << b.pri << b.apiVersion << " " << c.pri << c.apiVersion;
                }
            }
}

TEST(TxtValue, ValueRunsToTheClosingQuote) {
    const std::string txt = R"("api_ver=v1.2,v1.3" "api_proto=http" "pri=10" "xpri=3" "empty=")";
    struct Case {
        const char* key;
        const char* value;  // null: none
    };
    // The keys include the equals sign. "empty=" has a value of length zero, which must stay
    // distinct from a key that does not occur.
    const Case cases[] = {
        {"api_ver=", "v1.2,v1.3"}, {"api_proto=", "http"}, {"pri=", "10"}, {"empty=", ""}, {"api_selector=", nullptr},
    };
    for (const Case& c : cases) {
        // An optional keeps "present but empty" apart from "absent"; a plain string could not.
        const std::optional<std::string> value = extractTxtValue(c.key, txt);
        if (c.value) {
            ASSERT_TRUE(value.has_value()) << c.key;
            EXPECT_EQ(c.value, *value) << c.key;
        } else {
            EXPECT_FALSE(value.has_value()) << c.key;
        }
    }
    // The search takes the first match anywhere in the text. Here "pri=" is found inside "xpri=3"
    // before the real entry, giving 3 and not 1. In the text above, "pri=10" stands first and so
    // gives 10.
    EXPECT_EQ("3", extractTxtValue("pri=", R"("xpri=3" "pri=1")").value_or("none")) << "a longer key's tail matches";
    EXPECT_FALSE(extractTxtValue("pri=", R"("pri=1)").has_value()) << "no closing quote";
}

TEST(TxtValue, DecimalValuesAreClampedToInt) {
    EXPECT_EQ(10, nmos::decimalToInt("10"));
    // Reading stops at the first character that is not a digit. With no digits at all, as in the
    // next two lines, the result is 0 and not an error.
    EXPECT_EQ(7, nmos::decimalToInt("7abc"));
    EXPECT_EQ(0, nmos::decimalToInt("abc"));
    EXPECT_EQ(0, nmos::decimalToInt(""));
    EXPECT_EQ(-4, nmos::decimalToInt("-4"));
    // Too large for an int, so the result is the greatest int instead of a wrapped number.
    EXPECT_EQ(2147483647, nmos::decimalToInt("99999999999999999999"));
}

TEST(AvahiLog, LevelsMapOntoTheLogger) {
    {
        LogCapture log(vantrel::logger::debug);
        avahiLogToLogger(AVAHI_LOG_ERROR, "an error");
        avahiLogToLogger(AVAHI_LOG_WARN, "a warning");
        avahiLogToLogger(AVAHI_LOG_DEBUG, "a detail");
        // One past the last real level, so the message is dropped. The null text in the next call
        // is dropped as well, and the expected log holds three lines.
        avahiLogToLogger(AVAHI_LOG_LEVEL_MAX, "beyond");
        avahiLogToLogger(AVAHI_LOG_INFO, nullptr);
        EXPECT_EQ("avahi: an error\navahi: a warning\navahi: a detail\n", log.text());
    }
    // Opened after the first capture has ended with its block. At this threshold the notice is
    // filtered out and the warning stays.
    LogCapture warnings(vantrel::logger::warning);
    avahiLogToLogger(AVAHI_LOG_NOTICE, "a notice");  // written at level 1
    avahiLogToLogger(AVAHI_LOG_WARN, "warned");
    EXPECT_EQ("avahi: warned\n", warnings.text());
}

}  // namespace
