// Windows fonts for X bitmap fonts: a font file written to the temporary directory (from the program's
// "OLDEXE" template) or a font module of a font directory is added with AddFontResource, and a font handle
// is created for its face. Closing the font removes the resource again.
#include "font_resource_install.h"

#include <cstdio>
#include <cstring>

#include "font_modules.h"
#include "font_resource_file.h"
#include "heap.h"
#include "screen_setup.h"

namespace {

HINSTANCE ResourceModule = nullptr;
constexpr int kFaceNameLimit = 34;
constexpr int kFileNameBytes = 260;
constexpr BYTE kFntCharacterSet = 44;

void CopyFileName(WindowsFontData* windows, const char* fileName) {
  size_t n = std::strlen(fileName);
  windows->fontFileName = static_cast<char*>(Xalloc(static_cast<uint32_t>(n) + 1));
  if (windows->fontFileName) std::memcpy(windows->fontFileName, fileName, n + 1);
}

// Puts the font back as it was before installing; the file stays where it is.
void UndoInstallation(FontRecord* font, WindowsFontData* windows, bool added) {
  if (windows->windowsFont) DeleteObject(static_cast<HFONT>(windows->windowsFont));
  windows->windowsFont = nullptr;
  if (added) RemoveFontResourceA(windows->fontFileName);
  if (windows->savedUnload) font->destroyFont = windows->savedUnload;
  windows->savedUnload = nullptr;
  Xdealloc(windows->fontFileName);
  windows->fontFileName = nullptr;
  windows->faceName[0] = '\0';
}

// The letter after the face name's blank says how the font was written: 'F' for fixed width.
bool FaceSaysFixed(const char* face) {
  const char* blank = std::strchr(face, ' ');
  return blank && blank[1] == 'F';
}

bool SameFace(HDC dc, const char* face) {
  char chosen[33] = {};
  GetTextFaceA(dc, sizeof chosen - 1, chosen);
  return std::strcmp(chosen, face) == 0;
}

// The temporary file name with its base name's first letter made 'X' and the extension "FON"; the base
// name (without the extension) in base. False when the system gives no temporary name.
bool MakeFontFileName(char* path, char* base) {
  char directory[kFileNameBytes];
  DWORD n = GetTempPathA(sizeof directory, directory);
  if (n == 0 || n >= sizeof directory || !GetTempFileNameA(directory, "Q", 0, path)) return false;
  DeleteFileA(path);
  char* name = std::strrchr(path, '\\');
  name = name ? name + 1 : path;
  char* dot = std::strrchr(name, '.');
  if (!dot || dot == name || std::strlen(dot) != 4) return false;
  name[0] = 'X';
  std::memcpy(dot + 1, "FON", 4);
  size_t length = static_cast<size_t>(dot - name);
  std::memcpy(base, name, length);
  base[length] = '\0';
  return true;
}

const FontFileServices kDisplayFontFiles = {BuildFontResourceFile, InstallFontResourceFile};

}  // namespace

void SetResourceModule(HINSTANCE module) { ResourceModule = module; }

const uint8_t* LockTemplateResource(HINSTANCE module, const char* name, const char* type, HGLOBAL* handle,
                                    uint32_t* length) {
  HRSRC info = FindResourceA(module, name, type);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return nullptr;
  *handle = loaded;
  *length = SizeofResource(module, info);
  return static_cast<const uint8_t*>(data);
}

void ReleaseTemplateResource(HGLOBAL handle) {
  if (handle) FreeResource(handle);
}

HFONT CreateWinFontByFace(int height, bool fixedPitch, const char* face) {
  LOGFONTA lf = {};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = kFntCharacterSet;
  lf.lfPitchAndFamily = fixedPitch ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_ROMAN);
  size_t n = std::strlen(face);
  std::memcpy(lf.lfFaceName, face, n < LF_FACESIZE ? n : LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

int CreateInstalledWinFont(FontRecord* font) {
  WindowsFontData* windows = FontWindowsData(font);
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!windows || !dc) {
    if (dc) DeleteDC(dc);
    return -1;
  }
  const FontHeader& h = font->header;
  int height = h.maxBounds.ascent + h.maxBounds.descent;
  bool varying = h.minBounds.characterWidth != h.maxBounds.characterWidth;
  bool fixed = FaceSaysFixed(windows->faceName) || (!varying && (h.flags & kFontAllExist));
  HFONT handle = CreateWinFontByFace(height, fixed, windows->faceName);
  HGDIOBJ previous = handle ? SelectObject(dc, handle) : nullptr;
  bool same = handle && SameFace(dc, windows->faceName);
  if (handle && !same && varying && !fixed) {
    SelectObject(dc, previous);
    DeleteObject(handle);
    handle = CreateWinFontByFace(height, true, windows->faceName);
    if (handle) SelectObject(dc, handle);
    same = handle && SameFace(dc, windows->faceName);
  }
  if (previous) SelectObject(dc, previous);
  DeleteDC(dc);
  windows->windowsFont = handle;
  return same ? 0 : -1;
}

void UnloadInstalledWinFont(FontRecord* font) {
  WindowsFontData* windows = FontWindowsData(font);
  if (windows->windowsFont) DeleteObject(static_cast<HFONT>(windows->windowsFont));
  windows->windowsFont = nullptr;
  if (windows->fontFileName) RemoveFontResourceA(windows->fontFileName);
  // A module of a font directory is not the font's to delete.
  if (windows->kind != kFontKindServer) {
    Xdealloc(windows->fontFileName);
    windows->fontFileName = nullptr;
  }
  font->destroyFont = windows->savedUnload;
  windows->savedUnload = nullptr;
  font->destroyFont(font);
}

FontStatus InstallFontResourceFile(const uint8_t* module, uint32_t size, FontRecord* font, const char* fileName) {
  WindowsFontData* windows = FontWindowsData(font);
  uint32_t length = 0;
  const uint8_t* face = windows ? FindModuleResource(module, size, "FNAME", &length) : nullptr;
  if (!face) return FontAllocFailed;
  uint32_t n = 0;
  while (n < length && n < kFaceNameLimit && face[n]) ++n;
  std::memcpy(windows->faceName, face, n);
  windows->faceName[n] = '\0';
  windows->windowsFont = nullptr;
  CopyFileName(windows, fileName);
  if (!windows->fontFileName || n == 0 || AddFontResourceA(fileName) == 0) {
    UndoInstallation(font, windows, false);
    return FontAllocFailed;
  }
  windows->savedUnload = font->destroyFont;
  font->destroyFont = UnloadInstalledWinFont;
  if (CreateInstalledWinFont(font) == 0) return FontOk;
  // Windows gave another face: drawing with it would show another font's glyphs.
  UndoInstallation(font, windows, true);
  return FontAllocFailed;
}

namespace {

int WriteAndInstallFontResourceFile(FontRecord* font) {
  HGLOBAL handle = nullptr;
  uint32_t length = 0;
  const uint8_t* templ = LockTemplateResource(ResourceModule, "OLDEXE", "EXE", &handle, &length);
  if (!templ) return 0;
  char path[kFileNameBytes], base[kFileNameBytes];
  std::FILE* file = MakeFontFileName(path, base) ? std::fopen(path, "wb") : nullptr;
  if (!file) {
    ReleaseTemplateResource(handle);
    return 0;
  }
  int written = WriteFontResourceFile(font, file, base, templ, length);
  bool closed = std::fclose(file) == 0;
  ReleaseTemplateResource(handle);
  uint32_t size = 0;
  uint8_t* bytes = written == FontOk && closed ? ReadFontModuleFile(path, &size) : nullptr;
  int result = bytes ? InstallFontResourceFile(bytes, size, font, path) : 0;
  Xdealloc(bytes);
  if (result != FontOk) DeleteFileA(path);
  return result;
}

}  // namespace

int BuildFontResourceFile(FontRecord* font) {
  sysBusyCursorOn();
  int result = WriteAndInstallFontResourceFile(font);
  sysBusyCursorOff();
  return result;
}

void InstallFontResourceFiles() { FontFiles = &kDisplayFontFiles; }
