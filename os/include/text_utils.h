// Text helpers shared by every layer that compares names (fonts, colours, atoms).
#pragma once
#include <cstddef>

// Copies n bytes, lowering ASCII and ISO Latin-1 capitals (0xC0-0xDE except the multiplication sign 0xD7),
// and ends the copy with a NUL; destination has room for n + 1 bytes.
void CopyLowercaseLatin1(char* destination, const char* source, size_t n);
