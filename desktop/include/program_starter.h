// The server's user interface on the desktop: the Edit and Clients popups of the system menus, the Clients
// menu built from the Program Starter's description files ("*.lap"), and the shell commands of the control
// window, the root window and the frames.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// A description file: a little-endian header (4, version, 4 unused bytes, 4) and length-prefixed fields,
// each scrambled with its own key; files from version 1040 on carry the entry's title as field 5.
constexpr int kProgramStarterFields = 5;
constexpr int kProgramStarterTitleVersion = 1040;
constexpr int kProgramStarterSlots = 32;
constexpr UINT kProgramStarterFirstCommand = 0x1200;
extern const char* const ProgramStarterKeys[kProgramStarterFields];
extern const int ProgramStarterFieldLimits[kProgramStarterFields];

void UnscrambleField(const uint8_t* data, int length, const char* key, char* out);
// The version of a file (0 when it cannot be read or its header words are not both 4); the fields go into
// fields[0..4].
int ReadProgramStarterFile(const char* path, std::string fields[kProgramStarterFields]);
int BuildProgramStarterMenu();
int RunProgramStarterFile(HWND window, UINT command);
// The file name in a slot of the last built menu ("" for none).
const char* ProgramStarterFileName(int slot);

void AddSystemMenuItems(HWND window);
void RemoveSystemMenuItems(HWND window);
int FindMenuItemByString(HMENU menu, unsigned textId);
LRESULT HandleShellCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The programs the shell starts (settings ProgramStarter and CopyAreaTool).
extern char ProgramStarterProgram[128];
extern char CopyAreaToolProgram[128];
