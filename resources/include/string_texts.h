// Every text, INI key name and INI default of the server, by string-table id. The Windows programs carry the
// same texts as a string table resource and read them with LoadString; this copy serves the host build.
#pragma once
#include <cstddef>

struct StringText {
  unsigned id;
  const char* text;
};

extern const StringText kStringTexts[];  // sorted by id
extern const std::size_t kStringTextCount;

// The text of an id, or null when the table has none.
const char* FindStringText(unsigned id);
