// The Font Substitution dialog: the requested name, the candidates found, the substitute and how long it
// holds, and a pattern to search again; the choice goes back to font substitution, which answers the
// sleeping client.
#include "font_substitution_dialog.h"

#include <initializer_list>

#include "font_substitution.h"
#include "font_system.h"
#include "ini.h"
#include "posted_messages.h"
#include "server_settings.h"
#include "settings_receivers.h"
#include "shell_windows.h"
#include "window_utilities.h"

// Drives the modeless dialogs through four functions that InstallFontSubstitutionDialog hands over
// in kDialogOps. CreateDialogFor ties a request to its window through the DWLP_USER slot; the
// command handlers fetch it from there and answer with ChooseFontSubstitute,
// CancelFontSubstitution or SuggestFontSubstitutes. PresentCandidates fills the list and first
// shows the window, and DestroyDialog cuts the tie before the window goes. The installer also
// chains a settings receiver that keeps FontSubstitutionMode up to date.
int OpenSubstitutionDialogs = 0;

namespace {

constexpr int kTemplate = 1330;
constexpr int kSubstitute = 1331, kPattern = 1332, kNotFound = 1333, kCandidates = 1334, kMode = 1335,
              kMaxSuggestions = 1337, kSuggest = 1338, kContinueAutomatic = 1339, kHelp = 3;
constexpr unsigned kHelpContext = 134;
constexpr unsigned kFirstModeText = 1570;
constexpr unsigned kSubstitutionModeKey = 11322;
// Counts the terminating null, so the edit fields are limited to one character less.
constexpr int kTextBytes = kSubstitutionPatternBytes;

FontSubstitutionRequest* RequestOf(HWND dialog) {
  return reinterpret_cast<FontSubstitutionRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void EnableWhenFilled(HWND dialog, int edit, int button) {
  EnableWindow(GetDlgItem(dialog, button), GetWindowTextLengthA(GetDlgItem(dialog, edit)) > 0);
}

// The request goes into the slot before any control is touched, because Command drops every
// notification that arrives while the slot is null.
void InitDialog(HWND dialog, FontSubstitutionRequest* request) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(request));
  RegisterModelessDialog(dialog, kHelpContext);
  SetDlgItemTextA(dialog, kNotFound, request->requestedName);
  SetDlgItemTextA(dialog, kPattern, "");
  SetDlgItemInt(dialog, kMaxSuggestions, static_cast<UINT>(request->list->maxNames), FALSE);
  for (int id : {kSubstitute, kPattern}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, kTextBytes - 1, 0);
  // Both buttons start disabled since their fields are empty; EnableWhenFilled switches them as
  // the text changes.
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  EnableWindow(GetDlgItem(dialog, kSuggest), FALSE);
  // Texts 1570 to 1572 are added in order, and Substitute later passes the index of the selected
  // entry on as the mode.
  for (unsigned i = 0; i < 3; ++i) {
    char text[64] = "";
    MyLoadString(kFirstModeText + i, text, sizeof text);
    SendDlgItemMessageA(dialog, kMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  int mode = GetIniInt(kSubstitutionModeKey, IniDefaultId(kSubstitutionModeKey));
  // A stored mode outside 0 to 2 selects entry 1; a value of 7, for example, shows the second
  // text.
  SendDlgItemMessageA(dialog, kMode, CB_SETCURSEL, mode >= 0 && mode <= 2 ? mode : 1, 0);
  SendDlgItemMessageA(dialog, kNotFound, EM_SETREADONLY, TRUE, 0);
  // The hook is optional: without it the box starts unchecked.
  bool automatic = FontEngine->clientAutoSubstitution && FontEngine->clientAutoSubstitution(request->list->client);
  CheckDlgButton(dialog, kContinueAutomatic, automatic ? BST_CHECKED : BST_UNCHECKED);
}

bool ContinueAutomatic(HWND dialog) { return IsDlgButtonChecked(dialog, kContinueAutomatic) == BST_CHECKED; }

// Reads every control before closing the dialog. A missing mode selection or an unreadable number
// is passed on as -1. The test for empty text matters for a double click, which gets here without
// the OK button.
void Substitute(HWND dialog, FontSubstitutionRequest* request) {
  char substitute[kTextBytes] = "";
  GetDlgItemTextA(dialog, kSubstitute, substitute, sizeof substitute);
  if (!substitute[0]) return;
  int selection = static_cast<int>(SendDlgItemMessageA(dialog, kMode, CB_GETCURSEL, 0, 0));
  BOOL read = FALSE;
  int maxSuggestions = static_cast<int>(GetDlgItemInt(dialog, kMaxSuggestions, &read, FALSE));
  ChooseFontSubstitute(request, substitute, selection < 0 ? -1 : selection, read ? maxSuggestions : -1,
                       ContinueAutomatic(dialog));
  CloseFontSubstitutionDialog(request);
}

// An unreadable number falls back to the limit already in the request's list. If the search is
// refused, the old candidates stay and the user hears a beep.
void Suggest(HWND dialog, FontSubstitutionRequest* request) {
  char pattern[kTextBytes] = "";
  GetDlgItemTextA(dialog, kPattern, pattern, sizeof pattern);
  BOOL read = FALSE;
  int maxSuggestions = static_cast<int>(GetDlgItemInt(dialog, kMaxSuggestions, &read, FALSE));
  if (!read) maxSuggestions = request->list->maxNames;
  if (!SuggestFontSubstitutes(request, pattern, maxSuggestions)) {
    MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  SendDlgItemMessageA(dialog, kCandidates, LB_RESETCONTENT, 0, 0);
  // The old substitute text stays in its field, but OK is off until PresentCandidates or an edit
  // checks the field again.
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  InvalidateRect(dialog, nullptr, TRUE);
}

void TakeSelection(HWND dialog) {
  LRESULT at = SendDlgItemMessageA(dialog, kCandidates, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR) return;
  LRESULT length = SendDlgItemMessageA(dialog, kCandidates, LB_GETTEXTLEN, static_cast<WPARAM>(at), 0);
  // LB_GETTEXT takes no buffer size, so the length is checked first; a name of kTextBytes - 1
  // characters still fits with its null.
  if (length == LB_ERR || length >= kTextBytes) return;
  char text[kTextBytes] = "";
  SendDlgItemMessageA(dialog, kCandidates, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  SetDlgItemTextA(dialog, kSubstitute, text);
}

// Without a request, before InitDialog or after DestroyDialog, nothing is handled.
BOOL Command(HWND dialog, int id, int code) {
  FontSubstitutionRequest* request = RequestOf(dialog);
  if (!request) return FALSE;
  switch (id) {
    case kSubstitute:
      if (code == EN_CHANGE) EnableWhenFilled(dialog, kSubstitute, IDOK);
      return TRUE;
    case kPattern:
      if (code == EN_CHANGE) EnableWhenFilled(dialog, kPattern, kSuggest);
      return TRUE;
    case kCandidates:
      if (code == LBN_SELCHANGE) TakeSelection(dialog);
      if (code == LBN_DBLCLK) {
        TakeSelection(dialog);
        Substitute(dialog, request);
      }
      return TRUE;
    case IDOK:
      Substitute(dialog, request);
      return TRUE;
    // WM_CLOSE arrives here too. The check box is read while the dialog still exists.
    case IDCANCEL:
      CancelFontSubstitution(request, ContinueAutomatic(dialog));
      CloseFontSubstitutionDialog(request);
      return TRUE;
    case kSuggest:
      Suggest(dialog, request);
      return TRUE;
    case kHelp:
      WinHelpA(dialog, HelpFileName, HELP_CONTEXT, kHelpContext);
      return TRUE;
    default:
      return FALSE;
  }
}

// WM_INITDIALOG runs inside the creation call, so the fields are filled on return. A failed
// creation returns null and is not counted.
void* CreateDialogFor(FontSubstitutionRequest* request) {
  HWND dialog = CreateDialogParamA(ServerInstance, MAKEINTRESOURCEA(kTemplate), nullptr, FONTSUBSTITUTION,
                                   reinterpret_cast<LPARAM>(request));
  if (dialog) ++OpenSubstitutionDialogs;
  return dialog;
}

// Takes a handle that CreateDialogFor returned non-null, since the count drops without a test.
void DestroyDialog(void* dialog) {
  HWND window = static_cast<HWND>(dialog);
  // The request is going: the dialog must not reach it any more.
  SetWindowLongPtrA(window, DWLP_USER, 0);
  // Sends WM_DESTROY before it returns, so the dialog is unregistered and its help closed by the
  // time the count drops.
  DestroyWindow(window);
  --OpenSubstitutionDialogs;
}

void EnableDialog(void* dialog, bool enabled) { EnableWindow(static_cast<HWND>(dialog), enabled); }

// Serves the first showing as well as later searches. The first candidate becomes the proposed
// substitute; with none, the text already in the field stays.
void PresentCandidates(void* handle, const FontNameList* candidates) {
  HWND dialog = static_cast<HWND>(handle);
  SendDlgItemMessageA(dialog, kCandidates, LB_RESETCONTENT, 0, 0);
  for (int32_t i = 0; i < candidates->count; ++i)
    SendDlgItemMessageA(dialog, kCandidates, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(candidates->names[i]));
  if (candidates->count > 0) {
    SendDlgItemMessageA(dialog, kCandidates, LB_SETCURSEL, 0, 0);
    SetDlgItemTextA(dialog, kSubstitute, candidates->names[0]);
  }
  EnableWhenFilled(dialog, kSubstitute, IDOK);
  EnableWindow(dialog, TRUE);
  // A dialog already on screen keeps its focus, so a repeated search does not pull the user away
  // from the current field.
  if (IsWindowVisible(dialog)) return;
  // A server window holding the capture would go on receiving the mouse input meant for the
  // dialog.
  if (HWND captured = GetCapture(); captured && IsServerWindow(captured)) ReleaseCapture();
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(dialog, kMode));
}

const FontSubstitutionDialogOps kDialogOps = {CreateDialogFor, DestroyDialog, EnableDialog, PresentCandidates};

// Lives at file scope because its address is handed to SetSettingsReceivers.
SettingsReceiverTable substitutionReceivers;
void (*previousApply)(const ServerSettings&) = nullptr;

// Runs the receiver it replaced first, then sets the mode; values outside 0 to 2 become 0.
void ApplySubstitutionMode(const ServerSettings& s) {
  if (previousApply) previousApply(s);
  FontSubstitutionMode = s.AutomaticAliasing >= 0 && s.AutomaticAliasing <= 2 ? s.AutomaticAliasing : 0;
}

}  // namespace

INT_PTR CALLBACK FONTSUBSTITUTION(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitDialog(dialog, reinterpret_cast<FontSubstitutionRequest*>(lParam));
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, LOWORD(wParam), HIWORD(wParam));
    // Closing is posted as a cancel command, so the request gets its answer by the same path as
    // the Cancel button.
    case WM_CLOSE:
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    case WM_DESTROY:
      UnregisterModelessDialog(dialog);
      WinHelpA(dialog, HelpFileName, HELP_QUIT, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

// May be called again: once the receiver is in place it returns early, as otherwise previousApply
// would point to ApplySubstitutionMode itself and recurse without end. Copying the whole table
// keeps the other receivers working.
void InstallFontSubstitutionDialog() {
  FontSubstitutionDialogs = &kDialogOps;
  if (SettingsReceivers->ApplyWindowsFontSettings == ApplySubstitutionMode) return;
  substitutionReceivers = *SettingsReceivers;
  previousApply = SettingsReceivers->ApplyWindowsFontSettings;
  substitutionReceivers.ApplyWindowsFontSettings = ApplySubstitutionMode;
  SetSettingsReceivers(&substitutionReceivers);
}
