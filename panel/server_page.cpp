// The Server page (display mode, backing store, server options, SHAPE) and the two window-mode dialogs it
// opens on the same edited settings.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>

#include "desktop_settings.h"
#include "panel_internal.h"
#include "window_utilities.h"

namespace {

enum : int {
  kBackingState = 145, kSaveUnder = 146, kBugCompatibility = 147, kFastMode = 148, kServerReset = 149,
  kConfigure = 150, kShape = 151, kMode = 152,
};
constexpr unsigned kTextSingleWindow = 2500, kTextMultipleWindows = 2501;
constexpr unsigned kTextBackingDisabled = 10712, kTextBackingWhenMapped = 10714;

// Ties a check box to its bit in an option word, so that loading and saving run over the same
// table and cannot disagree.
struct OptionBox {
  int id;
  int32_t bit;
};
// The plain name is the control id from the enum above, and the name with :: in front is the
// option bit of the same name declared at global scope.
const OptionBox kServerOptionBoxes[] = {
    {kSaveUnder, ::kSaveUnder}, {kBugCompatibility, ::kBugCompatibility}, {kFastMode, ::kFastMode},
    {kServerReset, ::kServerReset}};

// Changes the ticks just when the choice crosses between disabled and not disabled: entering
// disabled clears both boxes, and leaving it ticks both. A move between rows 1 and 2 keeps what
// the user set.
void FollowBackingState(HWND page, bool wasDisabled) {
  bool disabled = SelectedIndex(page, kBackingState) == 0;
  if (wasDisabled != disabled) {
    SetCheck(page, kSaveUnder, !disabled);
    SetCheck(page, kFastMode, !disabled);
  }
  EnableWindow(GetDlgItem(page, kSaveUnder), !disabled);
  EnableWindow(GetDlgItem(page, kFastMode), !disabled);
}

void InitServerPage(HWND page) {
  const ServerSettings& s = EditedSettings;
  AddStrings(page, kMode, kTextSingleWindow, kTextMultipleWindows);
  SelectIndex(page, kMode, s.DisplayMode != 0 ? 1 : 0);
  AddStrings(page, kBackingState, kTextBackingDisabled, kTextBackingWhenMapped);
  // Row numbers equal the stored values; a value outside 0 to 2 is shown as row 0, disabled.
  SelectIndex(page, kBackingState, s.BackingStore >= 0 && s.BackingStore <= 2 ? s.BackingStore : 0);
  for (const OptionBox& box : kServerOptionBoxes) SetCheck(page, box.id, s.ServerOptions & box.bit);
  SetCheck(page, kShape, s.Extensions & 1);
  // FollowBackingState is not used here because it may overwrite the stored ticks just shown;
  // set-up needs the greying alone.
  bool disabled = SelectedIndex(page, kBackingState) == 0;
  EnableWindow(GetDlgItem(page, kSaveUnder), !disabled);
  EnableWindow(GetDlgItem(page, kFastMode), !disabled);
}

// The option boxes are merged into ServerOptions bit by bit, whereas Extensions is replaced as a
// whole by 0 or 1.
void SaveServerPage(HWND page) {
  ServerSettings& s = EditedSettings;
  s.Extensions = IsChecked(page, kShape) ? 1 : 0;
  s.DisplayMode = SelectedIndex(page, kMode);
  for (const OptionBox& box : kServerOptionBoxes) SetBits(&s.ServerOptions, box.bit, IsChecked(page, box.id));
  s.BackingStore = SelectedIndex(page, kBackingState);
}

// Goes by the row selected now, so the user can configure a mode before it is saved. With no
// selection nothing opens.
void OpenWindowModeDialog(HWND page) {
  int mode = SelectedIndex(page, kMode);
  if (mode < 0 || mode > 1) return;
  RunDialog(WindowModeDialogTable[mode].templateId, page, WindowModeDialogTable[mode].procedure);
}

// ---- The virtual root shared by both window-mode dialogs.

struct VirtualRootControls {
  // The ids from firstSize to lastSize are enabled and greyed as one block that includes both
  // number fields: in kSingleRoot, 21 to 24 covers the fields 22 and 23.
  int check, firstSize, lastSize, width, height;
  int largerThanDisplay;  // the box that only means something with a virtual root (0: none)
};
constexpr VirtualRootControls kSingleRoot = {20, 21, 24, 22, 23, 26};
constexpr VirtualRootControls kMultipleRoot = {30, 32, 35, 33, 34, 0};

// Without a virtual root both sizes read 0 and their block is greyed. The dependent box, where
// there is one, is also cleared, and it stays cleared when the root is switched on again.
void ShowVirtualRoot(HWND dialog, const VirtualRootControls& c, bool on, int width, int height) {
  SetCheck(dialog, c.check, on);
  ShowNumber(dialog, c.width, on ? width : 0);
  ShowNumber(dialog, c.height, on ? height : 0);
  EnableDialogControls(dialog, c.firstSize, c.lastSize, on);
  if (c.largerThanDisplay) {
    if (!on) SetCheck(dialog, c.largerThanDisplay, false);
    EnableWindow(GetDlgItem(dialog, c.largerThanDisplay), on);
  }
}

void InitVirtualRoot(HWND dialog, const VirtualRootControls& c) {
  const ServerSettings& s = EditedSettings;
  // One dimension other than zero is enough to count as a virtual root.
  bool on = s.DisplayWidth != 0 || s.DisplayHeight != 0;
  ShowVirtualRoot(dialog, c, on, s.DisplayWidth, s.DisplayHeight);
}

// Switching on offers the stored size, or the screen size if either stored dimension is 0: with 0
// by 0 stored on a 1024 by 768 screen the fields show 1024 and 768. Numbers typed before switching
// off are not kept.
void VirtualRootClicked(HWND dialog, const VirtualRootControls& c) {
  bool on = IsChecked(dialog, c.check);
  int width = EditedSettings.DisplayWidth, height = EditedSettings.DisplayHeight;
  if (width == 0 || height == 0) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  ShowVirtualRoot(dialog, c, on, width, height);
}

// The largest signed 16-bit value.
constexpr long kLargestRoot = 32767;

// An unticked box yields 0 by 0, which InitVirtualRoot reads back as no virtual root. A bad height
// can fail after the width was written, so callers pass local variables and store them on success.
bool ReadVirtualRoot(HWND dialog, const VirtualRootControls& c, int32_t* width, int32_t* height) {
  if (!IsChecked(dialog, c.check)) {
    *width = *height = 0;
    return true;
  }
  return ReadNumber(dialog, c.width, 0, kLargestRoot, width) && ReadNumber(dialog, c.height, 0, kLargestRoot, height);
}

const OptionBox kSingleBoxes[] = {{25, kWmPanning}, {27, kWmScrollBars}, {26, kWmWindowsLargerThanDisplay}};

// Box 516 is also kFocusFollowsMouse, whose tick InitMultiple may clear again after this table has
// been shown.
const OptionBox kMultipleBoxes[] = {
    {36, kWmPanning},        {37, kWmWindowsLargerThanDisplay}, {38, kWmLowerCommand},
    {39, kWmMotifHints},     {40, kWmCloseWarning},             {517, kWmAutoPlacement},
    {518, 0x1000},           {519, 0x800},                      {516, kWmFocusFollowsMouse}};

void ShowBoxes(HWND dialog, const OptionBox* boxes, size_t count, int32_t word) {
  for (size_t i = 0; i < count; ++i) SetCheck(dialog, boxes[i].id, word & boxes[i].bit);
}
// Touches the listed bits one at a time. Both window-mode dialogs save into the same
// WindowManagementOptions word, so the bits that belong to the other dialog have to survive.
void ReadBoxes(HWND dialog, const OptionBox* boxes, size_t count, int32_t* word) {
  for (size_t i = 0; i < count; ++i) SetBits(word, boxes[i].bit, IsChecked(dialog, boxes[i].id));
}

}  // namespace

INT_PTR CALLBACK SERVER(HWND page, UINT message, WPARAM wParam, LPARAM) {
  // CBN_SELCHANGE arrives when the new row is already selected, so the previous state has to be
  // remembered between messages for FollowBackingState to compare.
  static bool wasDisabled = false;
  switch (message) {
    case WM_INITDIALOG:
      InitServerPage(page);
      wasDisabled = SelectedIndex(page, kBackingState) == 0;
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          SaveServerPage(page);
          EndDialog(page, TRUE);
          return TRUE;
        case kBackingState:
          if (HIWORD(wParam) == CBN_SELCHANGE) {
            FollowBackingState(page, wasDisabled);
            wasDisabled = SelectedIndex(page, kBackingState) == 0;
          }
          return TRUE;
        case kMode:
          if (HIWORD(wParam) == CBN_DBLCLK) OpenWindowModeDialog(page);
          return TRUE;
        case kConfigure:
          OpenWindowModeDialog(page);
          return TRUE;
        default:
          return HandleCancelAndHelp(page, wParam, kHelpServer);
      }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK WINDOWMODESINGLE(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ShowBoxes(dialog, kSingleBoxes, 3, EditedSettings.WindowManagementOptions);
      InitVirtualRoot(dialog, kSingleRoot);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          int32_t width = 0, height = 0;
          // A refused size returns before anything is stored and leaves the dialog open.
          if (!ReadVirtualRoot(dialog, kSingleRoot, &width, &height)) return TRUE;
          ReadBoxes(dialog, kSingleBoxes, 3, &EditedSettings.WindowManagementOptions);
          EditedSettings.DisplayWidth = width;
          EditedSettings.DisplayHeight = height;
          EndDialog(dialog, TRUE);
          return TRUE;
        }
        // The id of the check box in kSingleRoot.
        case 20:
          VirtualRootClicked(dialog, kSingleRoot);
          return TRUE;
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpSingleWindowMode);
      }
    default:
      return FALSE;
  }
}

namespace {

enum : int {
  kBackground = 31, kQuitTimeout = 41, kForegroundSwatch = 42, kForegroundButton = 43, kBackgroundSwatch = 44,
  kBackgroundButton = 45, kColorFollowsMouse = 515, kFocusFollowsMouse = 516,
};
constexpr unsigned kTextInvisible = 10942, kTextTransparent = 10944;

struct IconColours {
  COLORREF foreground, background;
  bool foregroundChosen, backgroundChosen;  // an empty setting stays empty unless a colour is chosen
};
// Shared by the steps of one dialog: InitMultiple fills it, ChooseIconColour changes it,
// DrawSwatch paints from it and SaveMultiple stores it. Each opening fills it again, so colours
// picked before a Cancel are forgotten.
IconColours chosenColours;

// A negative setting means that no colour is set, and the fallback is displayed instead.
COLORREF Shown(int32_t colour, COLORREF fallback) { return colour >= 0 ? static_cast<COLORREF>(colour) : fallback; }

bool FocusFollowsMouseAllowed() { return IsWindows3x() && !IsBeforeWindows310(); }

void InitMultiple(HWND dialog) {
  const ServerSettings& s = EditedSettings;
  bool transparentOffered = !IsBeforeWindows310();
  // The strings 10942 to 10944 give three rows; ending one string earlier drops the transparent
  // row.
  AddStrings(dialog, kBackground, kTextInvisible, transparentOffered ? kTextTransparent : kTextTransparent - 1);
  int background = 0;
  // Tested before the visible bit because SaveMultiple sets both bits for a transparent root.
  // Where that row is not offered, the setting is shown as row 1.
  if (s.WindowManagementOptions & kWmRootTransparent) {
    background = transparentOffered ? 2 : 1;
  } else if (s.WindowManagementOptions & kWmRootVisible) {
    background = 1;
  }
  SelectIndex(dialog, kBackground, background);
  InitVirtualRoot(dialog, kMultipleRoot);
  ShowBoxes(dialog, kMultipleBoxes, sizeof kMultipleBoxes / sizeof kMultipleBoxes[0], s.WindowManagementOptions);
  // Has to follow ShowBoxes, which would otherwise put the stored tick back.
  if (!FocusFollowsMouseAllowed()) {
    SetCheck(dialog, kFocusFollowsMouse, false);
    EnableWindow(GetDlgItem(dialog, kFocusFollowsMouse), FALSE);
  }
  SetCheck(dialog, kColorFollowsMouse, s.ColormapPolicy == 1);
  ShowNumber(dialog, kQuitTimeout, s.QuitTimeout);
  chosenColours = {Shown(s.IconForeground, RGB(0, 0, 0)), Shown(s.IconBackground, RGB(255, 255, 255)),
                   s.IconForeground >= 0, s.IconBackground >= 0};
}

// Lets the user pick a colour for one swatch. On Cancel both the colour and its chosen flag stay
// as they were, so an empty setting remains empty.
void ChooseIconColour(HWND dialog, COLORREF* colour, bool* chosen, int swatch) {
  static COLORREF custom[16];
  for (COLORREF& c : custom) c = RGB(255, 255, 255);
  CHOOSECOLORA chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = dialog;
  chooser.rgbResult = *colour;
  chooser.lpCustColors = custom;
  // CC_RGBINIT makes the dialog start from the current colour; CC_PREVENTFULLOPEN disables the
  // part for defining custom colours.
  chooser.Flags = CC_PREVENTFULLOPEN | CC_RGBINIT;
  if (!ChooseColorA(&chooser)) return;
  *colour = chooser.rgbResult;
  *chosen = true;
  // Forces a full repaint, which comes back as WM_DRAWITEM and reaches DrawSwatch with the new
  // colour.
  InvalidateRect(GetDlgItem(dialog, swatch), nullptr, TRUE);
}

// Reads every number that can be refused before the first store, so false leaves EditedSettings
// unchanged.
bool SaveMultiple(HWND dialog) {
  ServerSettings& s = EditedSettings;
  int32_t width = 0, height = 0, quit = 0;
  if (!ReadVirtualRoot(dialog, kMultipleRoot, &width, &height)) return false;
  if (!ReadNumber(dialog, kQuitTimeout, 0, 3600, &quit)) return false;
  int background = SelectedIndex(dialog, kBackground);
  // Row 0 clears both bits, row 1 sets the visible bit, and row 2 sets both.
  SetBits(&s.WindowManagementOptions, kWmRootVisible, background >= 1);
  SetBits(&s.WindowManagementOptions, kWmRootTransparent, background == 2);
  ReadBoxes(dialog, kMultipleBoxes, sizeof kMultipleBoxes / sizeof kMultipleBoxes[0], &s.WindowManagementOptions);
  s.DisplayWidth = width;
  s.DisplayHeight = height;
  s.QuitTimeout = quit;
  if (chosenColours.foregroundChosen) s.IconForeground = static_cast<int32_t>(chosenColours.foreground);
  if (chosenColours.backgroundChosen) s.IconBackground = static_cast<int32_t>(chosenColours.background);
  s.ColormapPolicy = IsChecked(dialog, kColorFollowsMouse) ? 1 : 0;
  return true;
}

void DrawSwatch(const DRAWITEMSTRUCT* item) {
  // Focus and selection changes are ignored, since a swatch looks the same in either state.
  if (!(item->itemAction & ODA_DRAWENTIRE)) return;
  COLORREF colour = item->CtlID == kForegroundSwatch ? chosenColours.foreground : chosenColours.background;
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(item->hDC, &item->rcItem, brush);
  DeleteObject(brush);
}

}  // namespace

INT_PTR CALLBACK WINDOWMODEMULTIPLE(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitMultiple(dialog);
      return TRUE;
    case WM_DRAWITEM:
      DrawSwatch(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (SaveMultiple(dialog)) EndDialog(dialog, TRUE);
          return TRUE;
        // The id of the check box in kMultipleRoot.
        case 30:
          VirtualRootClicked(dialog, kMultipleRoot);
          return TRUE;
        case kForegroundButton:
          ChooseIconColour(dialog, &chosenColours.foreground, &chosenColours.foregroundChosen, kForegroundSwatch);
          return TRUE;
        case kBackgroundButton:
          ChooseIconColour(dialog, &chosenColours.background, &chosenColours.backgroundChosen, kBackgroundSwatch);
          return TRUE;
        default:
          return HandleCancelAndHelp(dialog, wParam, kHelpMultipleWindowMode);
      }
    default:
      return FALSE;
  }
}
