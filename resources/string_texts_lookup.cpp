/*
 * Finds a text by binary search in the shared table, which works only while ids stay ascending.
 */
#include "string_texts.h"

#include <algorithm>

const char* FindStringText(unsigned id) {
  const StringText* end = kStringTexts + kStringTextCount;
  const StringText* hit =
      std::lower_bound(kStringTexts, end, id, [](const StringText& s, unsigned wanted) { return s.id < wanted; });
  return (hit != end && hit->id == id) ? hit->text : nullptr;
}
