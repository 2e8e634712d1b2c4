// The simulated device keeps its logs bounded: the last entries of each, in
// call order, while the call counts stay exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulated_system.h"

using vantrel_host::SimulatedSystem;

TEST(SimulatedSystem, LogsKeepTheirLastEntriesAndCountEveryCall) {
    SimulatedSystem host;
    const int calls = 3 * static_cast<int>(SimulatedSystem::kLogEntriesKept) + 7;
    for (int i = 0; i < calls; ++i) {
        host.privateControl("body " + std::to_string(i));
        vantrel::nmos::System::ActivateResource request;
        request.sdpText = "sdp " + std::to_string(i);
        host.activateResource(request);
        vantrel::nmos::System::SetPtpDomain domain{i, -1};
        host.setPtpDomain(domain);
    }
    EXPECT_EQ(calls, host.callCount("privateControl"));
    EXPECT_EQ(calls, host.callCount("activateResource"));
    EXPECT_EQ(calls, host.callCount("setPtpDomain"));

    const std::vector<std::string> names = host.calls();
    ASSERT_EQ(SimulatedSystem::kLogEntriesKept, names.size());
    EXPECT_EQ("setPtpDomain", names.back());
    const std::vector<std::string> bodies = host.privateControls();
    ASSERT_EQ(SimulatedSystem::kLogEntriesKept, bodies.size());
    EXPECT_EQ("body " + std::to_string(calls - static_cast<int>(SimulatedSystem::kLogEntriesKept)), bodies.front());
    EXPECT_EQ("body " + std::to_string(calls - 1), bodies.back());
    const std::vector<SimulatedSystem::HandOver> handOvers = host.handOvers();
    ASSERT_EQ(SimulatedSystem::kLogEntriesKept, handOvers.size());
    EXPECT_EQ("sdp " + std::to_string(calls - 1), handOvers.back().sdpText);
    ASSERT_EQ(SimulatedSystem::kLogEntriesKept, host.ptpDomains().size());
    // The domain the node set last is still the one the host reports.
    vantrel::nmos::System::SetPtpDomain current{};
    host.getPtpDomain(current);
    EXPECT_EQ(calls - 1, current.domain);
}
