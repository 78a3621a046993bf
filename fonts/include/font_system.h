// The font system as the protocol engine reaches it: start-up and shutdown per generation, the font path,
// the server's default font and per-client font state.
#pragma once
#include <cstdint>

struct ClientRecord;

void InitFontSystem();
void ShutdownFontSystem();
// Answers a FontStatus code (85 FontOk on success).
int SetFontPathFromString(const char* path);
// Opens the DefaultFont setting's font as DefaultTextFont; false when it cannot be opened.
bool OpenServerDefaultFont(const char* name);
void ResetFontPrivateSlots();
void ForgetClientFonts(ClientRecord* client);
int ReleaseFont(void* value, uint32_t id);
