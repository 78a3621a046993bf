/*
 * Checks that Latin-1 lowercasing changes capitals only, leaving the bytes 0xD7 and 0xDF alone.
 */
#include <gtest/gtest.h>

#include "text_utils.h"

TEST(CopyLowercaseLatin1, LowersAsciiAndLatin1Capitals) {
  const char source[] = "AbZ\xC0\xDE\xD7\xDF\xD6\xD8";
  char out[sizeof source];
  CopyLowercaseLatin1(out, source, sizeof source - 1);
  EXPECT_STREQ("abz\xE0\xFE\xD7\xDF\xF6\xF8", out);
}
