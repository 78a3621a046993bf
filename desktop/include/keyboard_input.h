// Input initialisation: the core keyboard (from the keyboard map file) and pointer devices; and the
// Windows key messages turned into X key events.
#pragma once
#include <cstdint>

void InitInput(int argc, char** argv);

// Set while the map's Alt keycode is down in X.
extern bool AltHeld;
// The time of the last key or pointer event (or of noted user activity), for the screen saver.
extern uint32_t LastInputTime;

// Lock keys: the list of keys brought in line with Windows at focus-in, and the Windows toggles swapped in
// and out while a server window has the focus.
int BuildLockKeyTable();
void FreeLockKeyTable();
void InitLockKeyState();
void SaveWindowsLockState();
void RestoreWindowsLockState();
void SyncModifierKeys();

uint8_t TranslateNumLockKey(uint8_t keycode);
// Alt bookkeeping, then InjectKeyEvent.
void InjectKey(unsigned message, uint8_t keycode);
// A KeyPress (WM_KEYDOWN) or KeyRelease (WM_KEYUP) of the keycode to the core keyboard.
void InjectKeyEvent(uint8_t keycode, unsigned message);
// Releases the Alt keycode in X when Alt was let go while another application had the focus.
void ReleaseStaleAlt();
