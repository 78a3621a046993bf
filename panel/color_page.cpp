// The Color page: the RGB database file, the default visual among those the display can offer, and the
// colour options.
#include <cstring>

#include "display_setup.h"
#include "panel_internal.h"

namespace {

// Shows the database name, the visual classes this display can offer and three colour option bits,
// then stores them on OK. InitColor asks for the display's class and fills visuals, which maps
// combo positions back to class numbers for SelectedClass and SaveColor. A change of visual runs
// FollowVisual, which sets and enables the system colours box to suit. SaveColor stores nothing
// unless the database file exists.
enum : int {
  kDatabase = 161, kVisual = 162, kSystemColors = 163, kFastColorChanges = 164, kEmptyPrivateColormaps = 165,
  kBrowse = 166, kEdit = 167,
};
constexpr unsigned kTextStaticGray = 10723;  // + visual class
constexpr unsigned kTextAllFiles = 10902, kTextDatabaseTitle = 10922, kTextDatabaseMissing = 1545;
constexpr unsigned kKeyTextFileEditor = 11292;
constexpr int kStaticColor = 2, kPseudoColor = 3;

// The visual classes offered, in combo order, and the one shown at start.
struct VisualChoice {
  // Holds the six X visual classes, numbered 0 to 5; the first count entries are in use.
  int classes[6];
  int count;
  int shownAtStart;
};
VisualChoice visuals;

int DetectedClass() {
  HDC screen = GetDC(nullptr);
  int detected = sysDetectDisplay(screen);
  ReleaseDC(nullptr, screen);
  return detected;
}

// Gives -1 when nothing is selected, so a caller never indexes past the filled part of the array.
int SelectedClass(HWND page) {
  int index = SelectedIndex(page, kVisual);
  return index >= 0 && index < visuals.count ? visuals.classes[index] : -1;
}

// setCheck is true for a change by the user, which resets the box to the default for the new
// class. InitColor passes false, so the saved bit stays on show and only the enabling follows the
// class.
void FollowVisual(HWND page, bool setCheck) {
  int c = SelectedClass(page);
  bool colourMapped = c == kStaticColor || c == kPseudoColor;
  if (setCheck) SetCheck(page, kSystemColors, colourMapped);
  EnableWindow(GetDlgItem(page, kSystemColors), colourMapped);
}

void InitColor(HWND page) {
  const ServerSettings& s = EditedSettings;
  ShowBoundedText(page, kDatabase, s.RGBDatabase, sizeof s.RGBDatabase);
  int detected = DetectedClass();
  visuals.count = 0;
  // A PseudoColor display offers all six classes; with another display the detected class is the
  // sole entry.
  if (detected == kPseudoColor) {
    for (int c = 0; c < 6; ++c) visuals.classes[visuals.count++] = c;
  } else {
    visuals.classes[visuals.count++] = detected;
  }
  for (int i = 0; i < visuals.count; ++i)
    AddStrings(page, kVisual, kTextStaticGray + visuals.classes[i], kTextStaticGray + visuals.classes[i]);
  // Position 0 is the fallback when the saved class is not among those offered.
  int shown = 0;
  for (int i = 0; i < visuals.count; ++i)
    if (visuals.classes[i] == s.DefaultVisualClass) shown = i;
  // A negative class means none was chosen, so the detected one is shown. With -1 saved on a
  // PseudoColor display, classes 0 to 5 are listed and position 3 is selected.
  if (s.DefaultVisualClass < 0)
    for (int i = 0; i < visuals.count; ++i)
      if (visuals.classes[i] == detected) shown = i;
  SelectIndex(page, kVisual, shown);
  visuals.shownAtStart = shown;
  SetCheck(page, kSystemColors, s.ColorOptions & 1);
  SetCheck(page, kFastColorChanges, s.ColorOptions & 4);
  SetCheck(page, kEmptyPrivateColormaps, s.ColorOptions & 2);
  FollowVisual(page, false);
}

void BrowseDatabase(HWND page) {
  char current[128] = "", dir[260] = "", path[260];
  ReadBoundedText(page, kDatabase, current, sizeof current);
  if (current[0]) {
    // The buffer starts zeroed and its last byte is left alone, so the copy stays terminated.
    std::strncpy(dir, current, sizeof dir - 1);
    if (char* slash = std::strrchr(dir, '\\')) *slash = '\0';
  } else {
    PrivateDirectory(dir, sizeof dir);
  }
  if (ChooseFile(page, kTextAllFiles, kTextDatabaseTitle, current, dir, path, sizeof path))
    ShowBoundedText(page, kDatabase, path, sizeof EditedSettings.RGBDatabase);
}

// The file check precedes the writes, so a missing database keeps the page open with
// EditedSettings untouched.
bool SaveColor(HWND page) {
  ServerSettings& s = EditedSettings;
  char database[sizeof s.RGBDatabase];
  ReadBoundedText(page, kDatabase, database, sizeof database);
  if (!FileExists(database)) {
    WarnOn(page, kTextDatabaseMissing);
    return false;
  }
  std::memcpy(s.RGBDatabase, database, sizeof database);
  // Stores a class only if the user moved away from the entry shown at start. A saved -1 therefore
  // survives an OK and goes on following the display instead of being fixed at, say, 3.
  if (SelectedIndex(page, kVisual) != visuals.shownAtStart) s.DefaultVisualClass = SelectedClass(page);
  SetBits(&s.ColorOptions, 1, IsChecked(page, kSystemColors));
  SetBits(&s.ColorOptions, 4, IsChecked(page, kFastColorChanges));
  SetBits(&s.ColorOptions, 2, IsChecked(page, kEmptyPrivateColormaps));
  return true;
}

}  // namespace

INT_PTR CALLBACK COLOR(HWND page, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitColor(page);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (SaveColor(page)) EndDialog(page, TRUE);
          return TRUE;
        case kVisual:
          if (HIWORD(wParam) == CBN_SELCHANGE) FollowVisual(page, true);
          return TRUE;
        case kBrowse:
          BrowseDatabase(page);
          return TRUE;
        case kEdit: {
          char file[128];
          // The editor gets the name now in the field, whether or not it has been saved.
          ReadBoundedText(page, kDatabase, file, sizeof file);
          RunEditorOn(page, kKeyTextFileEditor, file, false);
          return TRUE;
        }
        default:
          return HandleCancelAndHelp(page, wParam, kHelpColor);
      }
    default:
      return FALSE;
  }
}
