// The aliases read from a DNS answer, and which answers the loop guard lets
// through to avahi-core: a table of answers given one after the other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dns_message.h"
#include "service_discovery/avahi/alias_loop_guard_internal.h"

using namespace vantrel;
using discovery_test::DnsMessage;

namespace {

// The default of 60 seconds matters below: aliases made without a time to live are expected to be
// gone 63 seconds after they were admitted.
DnsAlias alias(const std::string& owner, const std::string& target, uint32_t ttl = 60) { return {owner, target, ttl}; }

// The answers of a case go to one guard in order, each at a time counted from a common start, so
// expiry is tested without waiting.
TEST(AliasLoopGuard, RefusesAnswersWhoseAliasesFormALoop) {
    using std::chrono::seconds;
    struct Answer {
        int atSecond;
        std::vector<DnsAlias> aliases;
        bool admitted;
    };
    // The expiry rows bracket how long an alias is held: with a time to live of 10 it still counts
    // at second 11 but no longer at 13. The row with 4000000000 shows that the holding time is
    // capped, as the alias is gone by second 4300. In the refused answer, "b." to "c." would close
    // a loop with the later "c." to "b." had it been remembered.
    struct Case {
        const char* name;
        std::vector<Answer> answers;
    } cases[] = {
        {"no aliases", {{0, {}, true}}},
        {"aliased to itself", {{0, {alias("a.", "a.")}, false}}},
        {"two in a loop in one answer", {{0, {alias("a.", "b."), alias("b.", "a.")}, false}}},
        {"a chain of twenty",
         {{0,
           [] {
               // Runs from "0." to "1." up to "19." to "20.", a name without an alias of its own.
               // The chain is long but ends, so it must be admitted.
               std::vector<DnsAlias> chain;
               for (int i = 0; i < 20; ++i)
                   chain.push_back(alias(std::to_string(i) + ".", std::to_string(i + 1) + "."));
               return chain;
           }(),
           true}}},
        {"two names aliased to one", {{0, {alias("a.", "c."), alias("b.", "c.")}, true}}},
        {"a loop closed by a later answer",
         {{0, {alias("a.", "b.")}, true}, {1, {alias("c.", "d.")}, true}, {2, {alias("b.", "a.")}, false}}},
        {"a refused answer is not remembered",
         {{0, {alias("a.", "a."), alias("b.", "c.")}, false}, {1, {alias("c.", "b.")}, true}}},
        {"once the first alias has expired", {{0, {alias("a.", "b.", 10)}, true}, {13, {alias("b.", "a.")}, true}}},
        {"still cached just after its time to live",
         {{0, {alias("a.", "b.", 10)}, true}, {11, {alias("b.", "a.")}, false}}},
        {"a time to live beyond what avahi-core keeps",
         {{0, {alias("a.", "b.", 4000000000u)}, true}, {4300, {alias("b.", "a.")}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new guard for each case, because aliases remembered from one would affect the next.
        AliasLoopGuard guard;
        const AliasLoopGuard::Clock::time_point start = AliasLoopGuard::Clock::now();
        for (const Answer& answer : c.answers)
            EXPECT_EQ(answer.admitted, guard.admit(answer.aliases, start + seconds(answer.atSecond)))
                << "at second " << answer.atSecond;
    }
}

TEST(AliasLoopGuard, LetsNoAliasThroughOnceItsMemoryIsFull) {
    AliasLoopGuard guard;
    const AliasLoopGuard::Clock::time_point now = AliasLoopGuard::Clock::now();
    std::vector<DnsAlias> many;
    // The owners all differ and share one target, so they form no loop and fill the memory
    // exactly.
    for (size_t i = 0; i < AliasLoopGuard::kCapacity; ++i) many.push_back(alias("n" + std::to_string(i) + ".", "t."));
    EXPECT_TRUE(guard.admit(many, now));
    EXPECT_TRUE(guard.admit({alias("n0.", "t.")}, now)) << "one it holds already";
    // No loop is involved; the answer is refused only because there is no room to remember its
    // alias.
    EXPECT_FALSE(guard.admit({alias("x.", "y.")}, now));
    EXPECT_TRUE(guard.admit({}, now)) << "an answer without aliases";
    EXPECT_TRUE(guard.admit({alias("x.", "y.")}, now + std::chrono::seconds(63))) << "after they have expired";
}

// Aliases in every section, in any case, behind compression pointers; the
// walk ends at a record that runs past the message.
TEST(DnsAliases, ReadsTheAliasesOfEverySection) {
    // Announces one question, two answers, one authority and one additional record. Three of the
    // four records are aliases (type 5); the PTR (type 12) must be passed over.
    DnsMessage answer(7, 0x8180, 1, 2, 1, 1);
    answer.question("_nmos-register._tcp.example.test", 12);
    answer.record("_nmos-register._tcp.example.test", 5, DnsMessage::ptrData("A.Example.Test"), 30);
    answer.record("other.example.test", 12, DnsMessage::ptrData("x.example.test"));
    answer.record("a.example.test", 5, DnsMessage::ptrData("b.example.test"));
    // Written field by field to get a class with the cache-flush bit, a time to live of 0 and a
    // target that is only a pointer. Offset 12 is the first byte after the header, where the
    // question's name starts.
    answer.name("b.example.test").u16(5).u16(0x8001).u32(0).u16(2).pointer(12);  // to the question's name
    const std::vector<DnsAlias> aliases = dnsAliases(answer.raw().data(), answer.size());
    ASSERT_EQ(3u, aliases.size());
    EXPECT_EQ("_nmos-register._tcp.example.test.", aliases[0].owner);
    // The target was written as "A.Example.Test": names come back in lower case and with a final
    // dot.
    EXPECT_EQ("a.example.test.", aliases[0].target);
    EXPECT_EQ(30u, aliases[0].ttl);
    EXPECT_EQ("a.example.test.", aliases[1].owner);
    EXPECT_EQ("b.example.test.", aliases[1].target);
    EXPECT_EQ("_nmos-register._tcp.example.test.", aliases[2].target);

    std::vector<uint8_t> cut = answer.raw();
    // Takes away the two bytes of the last target and one byte of its length field. The last
    // record is then incomplete, and the two aliases before it must still be returned.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(2u, dnsAliases(cut.data(), cut.size()).size());
    EXPECT_TRUE(dnsAliases(cut.data(), 11).empty());
}

// Names as avahi-core reads them, where the rules of RFC 1035 would read
// fewer: every alias it could cache is seen.
TEST(DnsAliases, ReadsEveryNameAvahiCoreReads) {
    const std::string label63(63, 'l');
    // 334 bytes on the wire: avahi-core reads it (its bound is 127 labels).
    const std::string longName =
        label63 + "." + label63 + "." + label63 + "." + label63 + "." + label63 + ".example.test";
    // 257 bytes on the wire.
    const std::string longQuestion = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'q') + ".t";
    const DnsMessage loop = DnsMessage::ptrData("a.example.test");
    // Fifteen labels of 63 letters with their dots make 960 characters. The last label adds 13
    // spaces, four characters each once escaped, and one letter: 960 + 52 + 1 = 1013. The expected
    // aliases have plain spaces, since dnsAliases does not escape them.
    std::string longestEscaped;
    for (int i = 0; i < 15; ++i) longestEscaped += label63 + ".";
    longestEscaped += std::string(13, ' ') + "a";
    // "a." aliased to itself, its owner a pointer to the last of `count`
    // pointers in a row, each to the one before, the first to "a.".
    const auto behindPointers = [](uint16_t count) {
        DnsMessage message(1, 0x8180, 0, 2, 0, 0);
        // The first record's name "a." lies at offset 12. Its type is not an alias, and its data
        // merely holds the pointers, two bytes each.
        message.name("a").u16(0xff00).u16(1).u32(60).u16(2 * count);
        uint16_t last = 12;
        for (uint16_t i = 0; i < count; ++i) {
            // Taken before the pointer is written, so that the next one leads to this one. With a
            // count of 2, the pointer at 25 leads to 12 and the one at 27 to 25.
            const auto here = static_cast<uint16_t>(message.size());
            message.pointer(last);
            last = here;
        }
        // The owner is itself one more pointer, so a count of 124 means 125 pointers, and the
        // label and the closing zero bring the steps to 127.
        return message.pointer(last).u16(5).u16(1).u32(60).u16(2).pointer(12);
    };
    struct Case {
        const char* name;
        DnsMessage message;
        std::vector<std::string> aliases;  // owner > target
    } cases[] = {
        {"the root as owner and as target",
         DnsMessage(1, 0x8180, 0, 2, 0, 0)
             .record("a.example.test", 5, DnsMessage::ptrData(""))
             .record("", 5, DnsMessage::ptrData("")),
         {"a.example.test. > .", ". > ."}},
        {"after a name longer than 255 bytes",
         DnsMessage(1, 0x8180, 0, 2, 0, 0)
             .record(longName, 16, DnsMessage::txtData({"x"}))
             .record("a.example.test", 5, loop),
         {"a.example.test. > a.example.test."}},
        {"after a question longer than 255 bytes",
         DnsMessage(1, 0x8180, 1, 1, 0, 0).question(longQuestion, 12).record("a.example.test", 5, loop),
         {"a.example.test. > a.example.test."}},
        {"a pointer to a pointer",
         DnsMessage(1, 0x8180, 1, 2, 0, 0)
             .question("a.example.test", 33)
             .pointer(12)
             .u16(5)
             .u16(1)
             .u32(60)
             .u16(16)
             .name("b.example.test")  // its name at 32
             .pointer(32)
             .u16(5)
             .u16(1)
             .u32(60)
             .u16(2)
             .pointer(32),
         {"a.example.test. > b.example.test.", "a.example.test. > a.example.test."}},
        {"a dot inside a label",
         DnsMessage(1, 0x8180, 0, 1, 0, 0)
             .bytes({3, 'a', '.', 'b', 0})
             .u16(5)
             .u16(1)
             .u32(60)
             .u16(5)
             .bytes({1, 'a', 1, 'b', 0}),
         {"a\\.b. > a.b."}},
        {"a name of 1013 characters once escaped as avahi-core escapes it (a space as four)",
         DnsMessage(1, 0x8180, 0, 1, 0, 0).record(longestEscaped, 5, DnsMessage::data_().pointer(12)),
         {longestEscaped + ". > " + longestEscaped + "."}},
        {"a name behind 124 pointers in a row: 127 steps with its label and the zero",
         behindPointers(124),
         {"a. > a."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> read;
        for (const DnsAlias& alias : dnsAliases(c.message.raw().data(), c.message.size()))
            read.push_back(alias.owner + " > " + alias.target);
        // Compares the whole list, so a missing, an additional or a misplaced alias fails as well
        // as a misread name.
        EXPECT_EQ(c.aliases, read);
    }
}

}  // namespace
