#include "base/logging.h"
#include <gtest/gtest.h>
TEST(LoggingTest, Placeholder) { SUCCEED(); }
