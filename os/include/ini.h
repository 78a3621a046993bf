// INI access by string-table id, string-table texts, and the table of client slots.
#pragma once
#include <cstdint>

// A text argument that may be a string-table id: values below 0x10000 are ids.
inline const char* TextById(unsigned id) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(id)); }
inline bool IsTextId(const char* text) { return reinterpret_cast<uintptr_t>(text) < 0x10000; }

extern char IniFileName[32];
extern char IniSectionName[32];
// Loads IniFileName (string 8534) and IniSectionName (string 8292); the shell does it before any INI access.
void LoadIniNames();

int MyLoadString(unsigned id, char* buffer, int size);
int GetIniString(unsigned keyId, unsigned defaultId, char* buffer, int size);
int GetIniStringIn(const char* section, const char* key, const char* fallback, char* buffer, int size);
int GetIniInt(unsigned keyId, unsigned defaultId);
int32_t GetIniLong(unsigned keyId, unsigned defaultId);
int32_t GetIniColor(unsigned keyId, unsigned defaultId);
void SetIniString(unsigned keyId, const char* text);
void SetIniInt(unsigned keyId, int value);
void SetIniColor(unsigned keyId, uint32_t colour);

// The default id of a key: key + 5, with the listed exceptions (0 means an empty default).
unsigned IniDefaultId(unsigned keyId);

constexpr int kClientSlots = 33;
void ReserveServerSlot();
void MarkClientSlotUsed(int slot);
void ReleaseClientSlot(int slot);
void CountClientSlots(uint16_t* used, uint16_t* unused);
