// What the host translation unit offers the test.
#pragma once

#include <string>

namespace host_unit {

// Builds an activation request as the library hands it over (an Sdp and two
// legs), moves it, reads it and destroys it; returns what it read.
std::string activationRequestRoundTrip();

}  // namespace host_unit
