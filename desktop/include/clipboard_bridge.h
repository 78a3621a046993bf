// The clipboard bridge: the Windows clipboard and one X selection (or one cut buffer on the root) kept as
// the same thing, and the converters between X targets and Windows clipboard formats.
#pragma once
#include <windows.h>

#include <cstdint>

#include "atoms.h"
#include "x_types.h"

struct SelectionRecord;
struct ServerSettings;
struct WireEvent;

enum : int { kBridgeSelection = 1, kBridgeCutBuffer = 2 };

struct ClipboardBridgeState {
  int32_t clipboardTimeout;  // ms to wait after losing the bridged selection before fetching it
  char clipboardTarget[32];  // the target asked of X owners
  uint32_t multipleRequest[8];  // (target, property) pairs asked for when the target is MULTIPLE
};
extern ClipboardBridgeState ClipboardBridge;

// ---- The bridge

void StartClipboardBridge();
void StopClipboardBridge();
// The settings record's clipboard values; a changed selection name re-bridges at once while the bridge runs.
void ApplyClipboardSettings(const ServerSettings& settings);
void SetBridgedSelection(const char* name);
int DisownBridgedSelection(Atom selection);
void SetBridgedCutBuffer(Atom cutBuffer);
void FetchSelectionToClipboard(SelectionRecord* record);
// The posted form: lParam is the selection atom.
void FetchSelectionToClipboard(LPARAM request);
// Takes ownership of data (Xalloc'ed, may be null when count is 0); 0 or BadAlloc.
int ReplaceWindowProperty(uint8_t* data, WindowRecord* window, Atom property, Atom type, uint32_t count, int format,
                          bool notify);
int CanPasteToX();
bool XSelectionAvailable();
void CopyXSelectionToClipboard();
void PasteClipboardToX();
void UpdateEditMenu(HMENU menu);
// Events for the server's client: true when the bridge took the event (PropertyNotify is only watched).
bool ClipboardBridgeEvent(const WireEvent* event);

// ---- The converters

// Opens the clipboard on the root's window for the scope; a failed open makes the conversion fail.
struct OpenedClipboard {
  bool open;
  OpenedClipboard();
  ~OpenedClipboard();
};

struct ClipboardConverter {
  Atom target;
  uint16_t xFormat;
  int16_t windowsFormat;  // -1: none
  int (*clipboardToX)(ClipboardConverter* converter, WindowRecord* requestor, uint8_t** data, int* format,
                      uint32_t* count, Atom property);
  int (*xToClipboard)(ClipboardConverter* converter, WindowRecord* window, const uint8_t* data, int format,
                      uint32_t count, Atom type);
  int (*canConvert)(ClipboardConverter* converter);
  ClipboardConverter* next;
};

void RegisterClipboardConverters();
void UnregisterClipboardConverters();
int ConvertClipboardToX(WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count, Atom target,
                        Atom property);
int ConvertXToClipboard(WindowRecord* window, const uint8_t* data, int format, uint32_t count, Atom type);
int CountConvertible(Atom atom);
void RegisterClipboardConverter(Atom target, int16_t windowsFormat, uint16_t xFormat,
                                decltype(ClipboardConverter::clipboardToX) toX,
                                decltype(ClipboardConverter::xToClipboard) toClipboard,
                                decltype(ClipboardConverter::canConvert) canConvert);
void RemoveClipboardConverter(Atom target);
// The bitmap converters: stage 0 PIXMAP, BITMAP and COLORMAP, stage 1 DRAWABLE (registration order matters).
void RegisterPixmapConverters(int stage);
void UnregisterPixmapConverters();
void TouchExportedPixmap(XID window, Atom property);
void ExpireExportedPixmaps(bool force);
int ExportedPixmapCount();
// CR LF / LF text conversions, bounded by the given sizes (also for tests).
uint32_t TextWithoutCarriageReturns(const char* text, uint32_t size, char* out);
uint64_t TextWithCarriageReturnsSize(const uint8_t* text, uint32_t size);
void TextWithCarriageReturns(const uint8_t* text, uint32_t size, char* out);
