// What the control panel's files share: the edited settings, the page tables, the page runner and the small
// control helpers every page uses.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "server_settings.h"

extern ServerSettings EditedSettings;

// Help contexts of the pages and dialogs.
enum : unsigned {
  kHelpServer = 100,
  kHelpSingleWindowMode = 102,
  kHelpMultipleWindowMode = 104,
  kHelpColor = 106,
  kHelpDevices = 108,
  kHelpClipboard = 110,
  kHelpGraphics = 112,
  kHelpFonts = 114,
  kHelpFontServer = 116,
  kHelpWindowsFonts = 118,
  kHelpNewFontPathObject = 120,
  kHelpDiagnostics = 122,
  kHelpHostBasedSecurity = 124,
  kHelpUserBasedSecurity = 126,
  kHelpXdmcpBasedSecurity = 128,
  kHelpSecurity = 130,
  kHelpDisplayManagerSelection = 132,
};

// Command of every page's Help button (F1 posts it too).
constexpr int kHelpButton = 3;

struct DialogTableEntry {
  int templateId;
  DLGPROC procedure;
};

// The page procedures (the names the dialog manager knows them by).
INT_PTR CALLBACK SERVER(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK WINDOWMODESINGLE(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK WINDOWMODEMULTIPLE(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK FONTS(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SECURITY(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SECURITYHOSTBASED(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SECURITYUSERBASED(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK SECURITYXDMCPBASED(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK DEVICES(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK CLIPBOARD(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK GRAPHICS(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK COLOR(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK DIAGNOSTICS(HWND, UINT, WPARAM, LPARAM);
INT_PTR CALLBACK ABOUT(HWND, UINT, WPARAM, LPARAM);

extern const DialogTableEntry WindowModeDialogTable[2];
extern const DialogTableEntry SecurityDialogTable[3];

// DialogBoxParam of a template of the program's resources.
INT_PTR RunDialog(int templateId, HWND owner, DLGPROC procedure, LPARAM parameter = 0);
void EnableDialogControls(HWND dialog, int firstId, int lastId, bool enable);
HFONT NormalWeightFont(HFONT font);
// A "-config" (or "-optimize") run: the panel and pages without a serving X server behind them.
bool IsConfigurationRun();
// True while a configuration page runs.
bool ConfigurationPageRunning();
// While a page runs (modal, with the server's windows disabled) it is shown and focused in place of what
// was asked for; false when none runs.
bool BringRunningPageForward();

// ---- Control helpers of the pages.

// Loads a string-table text ("" when there is none).
void LoadText(unsigned id, char* buffer, int size);
// Adds strings first..last to a combo box or list box (by its class).
void AddStrings(HWND dialog, int id, unsigned first, unsigned last);
// Adds a text to a list or combo box unless it is there (usable as a host-enumeration callback).
void AddUniqueListString(const char* text, void* control);
void SelectIndex(HWND dialog, int id, int index);
int SelectedIndex(HWND dialog, int id);
void SetCheck(HWND dialog, int id, bool checked);
bool IsChecked(HWND dialog, int id);
// Sets or clears bits of a settings word.
void SetBits(int32_t* word, int32_t bits, bool on);
// An edit field (or editable combo) that takes at most size - 1 characters, showing text.
void ShowBoundedText(HWND dialog, int id, const char* text, size_t size);
// Copies a field's text into a settings buffer of the given size, cut at the buffer's bound.
void ReadBoundedText(HWND dialog, int id, char* buffer, size_t size);
void ShowNumber(HWND dialog, int id, long value);
// Reads a whole number in [low, high]; otherwise says so, focuses the field and returns false.
bool ReadNumber(HWND dialog, int id, long low, long high, int32_t* value);
// Runs a program setting's editor (default in the string table) on a file; failure shows string 1550 and
// the command line.
void RunEditorOn(HWND dialog, unsigned programKey, const char* file, bool upperCase);
// WinHelp on the page's context; HELP_QUIT when context is 0.
void PageHelp(HWND dialog, unsigned context);
// The common end of a page's WM_COMMAND: Cancel ends it with FALSE, Help shows its topic. True when taken.
bool HandleCancelAndHelp(HWND dialog, WPARAM wParam, unsigned helpContext);
// GetOpenFileName with a string-table filter ('|' separated) and title; true with the chosen path.
bool ChooseFile(HWND owner, unsigned filterId, unsigned titleId, const char* startName, const char* startDir,
                char* path, size_t size);
// The QuillonPrivateDir setting (the program's folder when unset).
void PrivateDirectory(char* buffer, size_t size);
bool FileExists(const char* path);
void WarnOn(HWND owner, unsigned textId);

// The runner's entry for the panel (owner given); the page's result.
INT_PTR RunConfigurationPage(HWND owner, int templateId);
// The F1 hook of the pages and dialogs.
LRESULT CALLBACK MSGFILTER(int code, WPARAM wParam, LPARAM lParam);
// The Display Manager Selection dialog: the chosen willing manager's index, -1 for none (or while a page runs).
int SelectDisplayManager();
bool ChooseDisplayManagerByDialog();

// The panel.
INT_PTR CALLBACK CONTROLPANEL(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK CPWNDPROC(HWND, UINT, WPARAM, LPARAM);
void OpenControlPanelPage(HWND owner, int id);
