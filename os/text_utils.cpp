/*
 * Lowercases n Latin-1 bytes, accented capitals included, and terminates them, so the destination
 * needs n + 1 bytes.
 */
#include "text_utils.h"

void CopyLowercaseLatin1(char* destination, const char* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    // 0xD7 is the multiplication sign, which has no lower case.
    bool capital = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    destination[i] = static_cast<char>(capital ? c + 32 : c);
  }
  destination[n] = '\0';
}
