// The RGB colour database: colour names to 16-bit red, green and blue, read from a text file at the start of
// every generation.
#pragma once
#include <cstdint>

struct ScreenRecord;

extern bool ColorDatabaseLoaded;
// The database file (RGBDatabase setting or "-co"); default "RGB.TXT".
extern char RgbDatabaseName[128];

bool LoadColorDatabase();
bool LookupColorName(const ScreenRecord* screen, const char* name, uint32_t length, uint16_t* red, uint16_t* green,
                     uint16_t* blue);
// Returns 0, or -1 without memory; a known name gets the new values.
int AddColorEntry(const char* name, uint32_t length, uint16_t red, uint16_t green, uint16_t blue);
void FreeColorDatabase();
void ResetColorDatabase();
