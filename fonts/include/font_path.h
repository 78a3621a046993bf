// The font path: the registry of element types, the elements with their reference counts, the installed
// path, and the status codes turned into X errors at the protocol edge.
#pragma once
#include <cstdint>

#include "font_path_types.h"
#include "font_status.h"

struct FontPathTypeTable {
  FontPathType* types;
  int32_t count;
};
extern FontPathTypeTable FontPathTypes;

struct InstalledFontPath {
  FontPathElement** elements;
  int32_t count;
};
extern InstalledFontPath CurrentFontPath;

// The type index, or -1 when memory is short (the table is then unchanged).
int RegisterFontPathType(int (*claimsName)(const char*), FontStatus (*initElement)(FontPathElement*, uint32_t),
                         FontStatus (*freeElement)(FontPathElement*), FontStatus (*resetElement)(FontPathElement*),
                         decltype(FontPathType::openFont) openFont, decltype(FontPathType::closeFont) closeFont,
                         decltype(FontPathType::listFonts) listFonts,
                         decltype(FontPathType::startListWithInfo) startListWithInfo,
                         decltype(FontPathType::nextListWithInfo) nextListWithInfo,
                         decltype(FontPathType::onWakeup) onWakeup, decltype(FontPathType::clientGone) clientGone);
int FindFontPathType(const char* name);
const FontPathType* TypeOfElement(const FontPathElement* element);

// Counted strings: a length byte, then the name. X error codes: 0, 2 BadValue, 11 BadAlloc; a null client
// means not from a request.
int InstallFontPath(int count, const uint8_t* countedStrings, int* failingIndex, ClientRecord* client);
int SetClientFontPath(ClientRecord* client, int count, const uint8_t* countedStrings, int* failingIndex);
void RemoveFontPathElement(const char* name);
// The counted strings of all elements, in a buffer kept here until the next call; null when memory is short.
const uint8_t* GetFontPathData(int* count, int* totalLength);

void HoldFontPathElement(FontPathElement* element);
void ReleaseFontPathElement(FontPathElement* element, bool force);
FontPathElement* FindFontPathElement(FontPathElement** elements, int count, const char* name, int nameLength);
void ReleaseFontPathList(FontPathElement** elements, int count, bool force);
// A copy of the current path with one reference held on every element; null when memory is short.
FontPathElement** SnapshotFontPath(int* count);

int FontStatusToXError(int status);

struct ScreenResolution {
  uint16_t xResolution;
  uint16_t yResolution;
  uint16_t pointSize;  // decipoints
};
const ScreenResolution* GetScreenResolutions(int* count);
constexpr int kDefaultFontPointSize = 120;
int DefaultFontPointSize();

// Registers the font directory type (index 0); the first call in the process also registers the file handlers.
int RegisterFontDirType();
