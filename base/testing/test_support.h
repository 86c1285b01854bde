// Small helpers shared by unit tests.

#ifndef BASE_TESTING_TEST_SUPPORT_H
#define BASE_TESTING_TEST_SUPPORT_H

#include <QString>

#include <chrono>
#include <functional>

namespace base::testing {

// Runs the calling thread's event loop until |done| returns true or |timeout| passes.
// Returns the last value of |done|.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace base::testing

#endif // BASE_TESTING_TEST_SUPPORT_H
