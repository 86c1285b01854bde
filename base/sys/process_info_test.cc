#include "base/sys/paths.h"
#include <gtest/gtest.h>
TEST(ProcessInfoTest, Placeholder) { SUCCEED(); }
