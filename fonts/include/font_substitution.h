// Font substitution: offering other fonts when an open finds none.
#pragma once
#include <cstdint>

struct ClientRecord;

// 0 disabled, 1 interactive, 2 automatic.
extern int FontSubstitutionMode;
// 0, or 11 when memory is short.
int BeginFontSubstitution(ClientRecord* client, const char* requestedName, int length, int maxSuggestions,
                          uint32_t fontId, uint32_t openFlags);
