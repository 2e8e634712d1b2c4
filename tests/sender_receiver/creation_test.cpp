// Creating senders and receivers from configuration: the parent each must
// have, and a template that cannot be read, which fails the creation (and so
// the set-up) with the resource freed (the sanitizer's leak check sees to
// that) and linked nowhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "endpoint_node.h"
#include "support/isolation.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_test::EndpointNode;
using vantrel_test::kReceiverLeg;
using vantrel_test::kSenderLeg;
using vantrel_test::LogCapture;

namespace {

// Checks that a sender or receiver whose template cannot be read, or whose parent is of the wrong
// kind, makes the whole set-up fail. creationCases() supplies the table, and the parameterised
// test deletes the named template where there is one, adds the resource "e" to an EndpointNode and
// finishes the configuration. It then looks for traces of "e" in the log, in the node's lists, by
// name and among the parent's children.
struct CreationCase {
    const char* name;
    const char* removedTemplate;  // "" for none
    std::string settings;         // of the resource "e"
    const char* parent;           // where "e" would hang
    std::vector<std::string> messages;
};

// GoogleTest finds this overload through the argument's type and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const CreationCase& c, std::ostream* out) { *out << c.name; }

std::vector<CreationCase> creationCases() {
    // Both beginnings carry a usable leg, so a case fails for its template or its parent and not
    // for its transport parameters.
    const std::string sender = std::string(R"("type": "sender", )") + kSenderLeg;
    const std::string receiver = std::string(R"("type": "receiver", )") + kReceiverLeg;
    return {
        {"sender_with_an_unreadable_template",
         "sender.json",
         sender + R"(, "parent": "vflow")",
         "vflow",
         {"Error parsing /var/opt/vantrel/config/json//sender.json\n", "Could not create resources: e\n"}},
        {"receiver_with_an_unreadable_template",
         "receiver.json",
         receiver + R"(, "parent": "dev")",
         "dev",
         {"Error parsing /var/opt/vantrel/config/json//receiver.json\n", "Could not create resources: e\n"}},
        {"sender_under_a_device",
         "",
         sender + R"(, "parent": "dev")",
         "dev",
         {"Parent for a sender should be a flow\n", "Could not create resources: e\n"}},
        {"receiver_under_a_flow",
         "",
         receiver + R"(, "parent": "vflow")",
         "vflow",
         {"Parent for a receiver should be a device\n", "Could not create resources: e\n"}},
    };
}

class EndpointCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(EndpointCreation, FailsAndLeavesNothingBehind) {
    const CreationCase& c = GetParam();
    // If the unlink fails the test stops here, because with the template still readable the case
    // would prove nothing.
    if (*c.removedTemplate) {
        ASSERT_EQ(0, unlink((std::string(vantrel_test::kConfigDir) + c.removedTemplate).c_str()));
    }
    EndpointNode endpoints;
    LogCapture log;
    // The settings are bare members, so the braces that make them the object "e" are added here.
    EXPECT_FALSE(endpoints.finish(R"("e": {)" + c.settings + "}", {c.parent, "e"}));
    for (const std::string& message : c.messages) EXPECT_TRUE(log.contains(message)) << message << log.text();
    EXPECT_TRUE(endpoints.node->senders().empty());
    EXPECT_TRUE(endpoints.node->receivers().empty());
    EXPECT_EQ(nullptr, endpoints.node->getResourceWithName("e"));
    // The parent has to outlive the failed child; the assertion also guards the loop's
    // dereference.
    Resource* parent = endpoints.node->getResourceWithName(c.parent);
    ASSERT_NE(nullptr, parent);
    for (const Resource* child : parent->children) EXPECT_NE("e", child->name);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, EndpointCreation, ::testing::ValuesIn(creationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
