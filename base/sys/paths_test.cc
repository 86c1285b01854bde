#include "base/sys/paths.h"
#include <gtest/gtest.h>
TEST(PathsTest, Placeholder) { SUCCEED(); }
