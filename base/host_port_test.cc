#include <gtest/gtest.h>
TEST(HostPortTest, Placeholder) { SUCCEED(); }
