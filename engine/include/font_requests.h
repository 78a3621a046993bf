// The font requests (OpenFont to GetFontPath) and the engine services lent to the font system.
#pragma once
#include "client.h"

struct FontEngineServices;
extern const FontEngineServices EngineFontServices;

int HandleOpenFont(ClientRecord* client);
int HandleCloseFont(ClientRecord* client);
int HandleQueryFont(ClientRecord* client);
int HandleQueryTextExtents(ClientRecord* client);
int HandleListFonts(ClientRecord* client);
int HandleListFontsWithInfo(ClientRecord* client);
int HandleSetFontPath(ClientRecord* client);
int HandleGetFontPath(ClientRecord* client);
// Opcodes 45 to 52 of the request table.
void InstallFontRequestHandlers(RequestHandler* table);
