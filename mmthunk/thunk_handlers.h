// The 96 slots of the handler table in order: X(handler, argument values it reads).
#pragma once

// One list holds the handler slots: a macro passed as X receives each handler with its argument
// count and makes of them what is needed, here the prototypes. A handler's position is its slot
// number, counted from 0, so ThunkNone is slot 0, ThunkAuxGetNumDevs slot 1 and ThunkWaveInMessage
// slot 95. Inserting, removing or moving an entry therefore renumbers others, and the number of
// entries must stay equal to HandlerCount. A handler that starts to read a further argument needs
// its count raised: ThunkWaveOutOpen reads args[0] to args[5] and has 6.
#define THUNK_SLOTS(X)                                                                                     \
  X(ThunkNone, 0)                                                                                          \
  X(ThunkAuxGetNumDevs, 0) X(ThunkAuxGetDevCaps, 3) X(ThunkAuxGetVolume, 2) X(ThunkAuxSetVolume, 2)       \
  X(ThunkAuxOutMessage, 4)                                                                                 \
  X(ThunkJoyGetDevCaps, 3) X(ThunkJoyGetNumDevs, 0) X(ThunkJoyGetPos, 2) X(ThunkJoyGetThreshold, 2)        \
  X(ThunkJoyReleaseCapture, 1) X(ThunkJoySetCapture, 4) X(ThunkJoySetThreshold, 2)                         \
  X(ThunkMciSendCommand, 4) X(ThunkMciSendString, 4) X(ThunkMciExecute, 1) X(ThunkMciGetErrorString, 3)   \
  X(ThunkMciGetDeviceID, 1) X(ThunkMciGetCreatorTask, 1) X(ThunkMciGetDeviceIDFromElementID, 2)            \
  X(ThunkMciGetYieldProc, 2) X(ThunkMciSetYieldProc, 3)                                                    \
  X(ThunkMidiOutGetNumDevs, 0) X(ThunkMidiOutGetDevCaps, 3) X(ThunkMidiOutGetErrorText, 3)                 \
  X(ThunkMidiOutOpen, 5) X(ThunkMidiOutClose, 1) X(ThunkMidiOutPrepareHeader, 3)                           \
  X(ThunkMidiOutUnprepareHeader, 3) X(ThunkMidiOutShortMsg, 2) X(ThunkMidiOutLongMsg, 3)                   \
  X(ThunkMidiOutReset, 1) X(ThunkMidiOutGetVolume, 2) X(ThunkMidiOutSetVolume, 2)                          \
  X(ThunkMidiOutCachePatches, 4) X(ThunkMidiOutCacheDrumPatches, 4) X(ThunkMidiOutGetID, 2)                \
  X(ThunkMidiOutMessage, 4)                                                                                \
  X(ThunkMidiInGetNumDevs, 0) X(ThunkMidiInGetDevCaps, 3) X(ThunkMidiInGetErrorText, 3)                    \
  X(ThunkMidiInOpen, 5) X(ThunkMidiInClose, 1) X(ThunkMidiInPrepareHeader, 3)                              \
  X(ThunkMidiInUnprepareHeader, 3) X(ThunkMidiInAddBuffer, 3) X(ThunkMidiInStart, 1) X(ThunkMidiInStop, 1) \
  X(ThunkMidiInReset, 1) X(ThunkMidiInGetID, 2) X(ThunkMidiInMessage, 4)                                   \
  X(ThunkMmsystemGetVersion, 0) X(UnloadWin32s16, 0) X(ThunkSndPlaySound, 2)                               \
  X(ThunkTimeGetSystemTime, 2) X(ThunkTimeGetTime, 0) X(ThunkTimeSetEvent, 0) X(ThunkTimeKillEvent, 0)     \
  X(ThunkTimeGetDevCaps, 2) X(ThunkTimeBeginPeriod, 1) X(ThunkTimeEndPeriod, 1)                            \
  X(ThunkWaveOutGetNumDevs, 0) X(ThunkWaveOutGetDevCaps, 3) X(ThunkWaveOutGetErrorText, 3)                 \
  X(ThunkWaveOutOpen, 6) X(ThunkWaveOutClose, 1) X(ThunkWaveOutPrepareHeader, 3)                           \
  X(ThunkWaveOutUnprepareHeader, 3) X(ThunkWaveOutWrite, 3) X(ThunkWaveOutPause, 1)                        \
  X(ThunkWaveOutRestart, 1) X(ThunkWaveOutReset, 1) X(ThunkWaveOutGetPosition, 3)                          \
  X(ThunkWaveOutGetPitch, 2) X(ThunkWaveOutSetPitch, 2) X(ThunkWaveOutGetVolume, 2)                        \
  X(ThunkWaveOutSetVolume, 2) X(ThunkWaveOutGetPlaybackRate, 2) X(ThunkWaveOutSetPlaybackRate, 2)          \
  X(ThunkWaveOutBreakLoop, 1) X(ThunkWaveOutGetID, 2) X(ThunkWaveOutMessage, 4)                            \
  X(ThunkWaveInGetNumDevs, 0) X(ThunkWaveInGetDevCaps, 3) X(ThunkWaveInGetErrorText, 3)                    \
  X(ThunkWaveInOpen, 6) X(ThunkWaveInClose, 1) X(ThunkWaveInPrepareHeader, 3)                              \
  X(ThunkWaveInUnprepareHeader, 3) X(ThunkWaveInAddBuffer, 3) X(ThunkWaveInStart, 1) X(ThunkWaveInStop, 1) \
  X(ThunkWaveInReset, 1) X(ThunkWaveInGetPosition, 3) X(ThunkWaveInGetID, 2) X(ThunkWaveInMessage, 4)

// Drops the count, for which a prototype has no use: X(ThunkMciExecute, 1) becomes a declaration
// of ThunkMciExecute that takes the argument block. The semicolon belongs to the macro because the
// list puts nothing between its entries.
#define THUNK_DECLARE(handler, count) DWORD handler(const DWORD* args);
THUNK_SLOTS(THUNK_DECLARE)
#undef THUNK_DECLARE
