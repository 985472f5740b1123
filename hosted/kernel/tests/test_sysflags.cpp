// Conformance tests of the system flags: unset flags read 0, a set flag reads its value.
#include <windows.h>
#include <pkfuncs.h>

#include <hosted/sysflags.h>

#include <gtest/gtest.h>

TEST(SystemFlags, UnsetReadZeroAndSetReadTheirValue)
{
    EXPECT_EQ(CeGetSystemFlag(83), 0u);
    EXPECT_EQ(CeGetSystemFlag(0xFFFFFFFF), 0u);
    hosted::SetSystemFlag(83, 1);
    hosted::SetSystemFlag(84, 0xCAFE);
    EXPECT_EQ(CeGetSystemFlag(83), 1u);
    EXPECT_EQ(CeGetSystemFlag(84), 0xCAFEu);
    hosted::SetSystemFlag(83, 0);
    EXPECT_EQ(CeGetSystemFlag(83), 0u);
}
