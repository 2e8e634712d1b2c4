// Waiting on a condition in tests, instead of sleeping for a while.
#pragma once

#include <chrono>
#include <functional>

namespace vantrel_test {

// Polls `done` until it holds; false after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace vantrel_test
