/*
 * Reads program texts by number: a known one is copied out, an unknown one returns 0.
 */
#include <gtest/gtest.h>

#include "os_platform.h"

TEST(Platform, StringTableCarriesProgramTexts) {
  char text[64];
  ASSERT_GT(OsPlatform->LoadText(8534, text, sizeof text), 0);
  EXPECT_STREQ("QUILLON.INI", text);
  EXPECT_EQ(0, OsPlatform->LoadText(1, text, sizeof text));
}
