// panel_user STEP...: plays the user at the control panel and its pages of a running server, one step an
// argument, each "verb:arg:arg"; it stops at the first step that fails (exit 1) and prints what it saw.
//   send:CODE:LPARAM  QuillonMessage CODE to the server's root window
//   menu:COMMAND      the server's system-menu command (WM_SYSCOMMAND) to its root window
//   wait:TITLE        waits (15 s) for a visible window of that title and makes it the current dialog
//   gone:TITLE        waits (15 s) until no visible window has that title
//   count:TITLE       prints "count=N", the number of visible windows of that title
//   rect              prints "rect=left,top,right,bottom" of the current dialog's inside on the screen
//   dump              prints each control: "control ID CLASS text='...' [checked] [disabled] [hidden]
//                     selected='...' items='a|b'"
//   set:ID:VALUE      edit field: the text; check box: 0 or 1 (clicked when it differs); combo or list box:
//                     the entry of that text is selected (an editable combo takes other texts as typed)
//   press:ID          the control's click as the dialog manager reports it
//   key:ID:VK         a key press (virtual key in decimal) in the control
//   answer:BUTTON     waits (15 s) for a message box owned by the current dialog (or by its owner, once the
//                     dialog has ended), prints "box=<text>" and
//                     presses BUTTON (1 OK, 6 Yes, 7 No)
//   picture:FILE      saves the current dialog as the screen shows it to FILE (a 32-bit BMP) and prints
//                     "colours=N", the number of colours in it up to 8 (a blank window has one)
//   sleep:MS
//   logged:TEXT:FILE  waits (90 s: a benchmark runs that long) for a line of the file that starts with TEXT,
//                     and prints it as "logged=<line>"
//   helpengine        stands in for the help program: a window of the class WinHelp sends its requests to
//   helped:CMD:DATA   waits (15 s) for a help request of that command and data and prints
//                     "help command=C data=D file='F'"
// While waiting, the peer serves its window's messages.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

HWND current = nullptr;
HWND currentOwner = nullptr;  // a page's question after it ended is owned by the page's owner

std::vector<std::string> Fields(const char* step) {
  std::vector<std::string> fields;
  std::string field;
  for (const char* c = step; *c; ++c) {
    if (*c == ':' && fields.size() < 2) {
      fields.push_back(field);
      field.clear();
    } else {
      field += *c;
    }
  }
  fields.push_back(field);
  return fields;
}

struct Search {
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  char title[256] = "";
  GetWindowTextA(window, title, sizeof title);
  // A message box takes its owner's title: it is not the dialog.
  char ownerTitle[256] = "";
  if (HWND owner = GetWindow(window, GW_OWNER)) GetWindowTextA(owner, ownerTitle, sizeof ownerTitle);
  if (IsWindowVisible(window) && std::strcmp(title, search->title) == 0 && std::strcmp(ownerTitle, title) != 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CountTitle(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<std::pair<const char*, int>*>(data);
  char title[256] = "";
  GetWindowTextA(window, title, sizeof title);
  if (IsWindowVisible(window) && std::strcmp(title, search->first) == 0) ++search->second;
  return TRUE;
}

HWND FindTitled(const char* title) {
  Search search = {title, nullptr};
  EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK MatchBox(HWND window, LPARAM data) {
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  if (IsWindowVisible(window) && window != current && std::strcmp(name, "#32770") == 0 &&
      (!current || GetWindow(window, GW_OWNER) == current || GetWindow(window, GW_OWNER) == currentOwner)) {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

std::string ClassOf(HWND control) {
  char name[32] = "";
  GetClassNameA(control, name, sizeof name);
  return name;
}

// WM_GETTEXT itself: for another process's window GetWindowText gives only the caption it was made with.
std::string Text(HWND control) {
  wchar_t wide[512] = L"";
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG, 2000, &ignored);
  char text[1024] = "";
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

// Wide: Wine hands list texts across processes intact only in the controls' own character width.
std::string ItemText(HWND control, bool list, int index) {
  wchar_t wide[512] = L"";
  LRESULT length = SendMessageW(control, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, index, 0);
  if (length < 0 || length >= 512) return "";
  SendMessageW(control, list ? LB_GETTEXT : CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(wide));
  char text[1024] = "";
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

BOOL CALLBACK DumpControl(HWND control, LPARAM) {
  if (GetParent(control) != current) return TRUE;
  std::string name = ClassOf(control);
  std::printf("control %d %s text='%s'", GetDlgCtrlID(control), name.c_str(), Text(control).c_str());
  LONG style = GetWindowLongA(control, GWL_STYLE);
  if (name == "Button" && SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) std::printf(" checked");
  if (!IsWindowEnabled(control)) std::printf(" disabled");
  if (!(style & WS_VISIBLE)) std::printf(" hidden");
  bool list = lstrcmpiA(name.c_str(), "ListBox") == 0, combo = lstrcmpiA(name.c_str(), "ComboBox") == 0;
  if (list || combo) {
    int selected = static_cast<int>(SendMessageA(control, list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
    int count = static_cast<int>(SendMessageA(control, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
    std::printf(" selected='%s' items='", selected >= 0 ? ItemText(control, list, selected).c_str() : "");
    for (int i = 0; i < count; ++i) std::printf("%s%s", i ? "|" : "", ItemText(control, list, i).c_str());
    std::printf("'");
  }
  std::printf("\n");
  return TRUE;
}

// The window's pixels as the screen shows them, written as a BMP file; answers the colours counted up to 8.
int SavePicture(HWND window, const std::string& file) {
  RECT r;
  GetWindowRect(window, &r);
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return 0;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* pixels = static_cast<const uint32_t*>(bits);
  std::vector<uint32_t> colours;
  for (int i = 0; i < width * height && colours.size() < 8; ++i) {
    uint32_t p = pixels[i] & 0xFFFFFF;
    if (std::find(colours.begin(), colours.end(), p) == colours.end()) colours.push_back(p);
  }
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof head + sizeof info.bmiHeader;
  head.bfSize = head.bfOffBits + static_cast<DWORD>(width * height * 4);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), width * height * 4);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out ? static_cast<int>(colours.size()) : 0;
}

LRESULT Find(HWND control, UINT message, const std::string& text) {
  wchar_t wide[512] = L"";
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 512);
  return SendMessageW(control, message, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide));
}

void Notify(HWND control, WORD code) {
  SendMessageA(current, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

bool Set(int id, const std::string& value) {
  HWND control = GetDlgItem(current, id);
  if (!control) return false;
  std::string name = ClassOf(control);
  if (lstrcmpiA(name.c_str(), "Button") == 0) {
    bool checked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (checked != (value == "1")) SendMessageA(control, BM_CLICK, 0, 0);
    return (SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) == (value == "1");
  }
  if (lstrcmpiA(name.c_str(), "ComboBox") == 0) {
    LRESULT index = Find(control, CB_FINDSTRINGEXACT, value);
    if (index >= 0) {
      SendMessageA(control, CB_SETCURSEL, index, 0);
      Notify(control, CBN_SELCHANGE);
      return true;
    }
    if ((GetWindowLongA(control, GWL_STYLE) & 3) == CBS_DROPDOWNLIST) return false;
    SetWindowTextA(control, value.c_str());
    Notify(control, CBN_EDITCHANGE);
    return true;
  }
  if (lstrcmpiA(name.c_str(), "ListBox") == 0) {
    LRESULT index = Find(control, LB_FINDSTRINGEXACT, value);
    if (index < 0) return false;
    SendMessageA(control, LB_SETCURSEL, index, 0);
    Notify(control, LBN_SELCHANGE);
    return true;
  }
  SetWindowTextA(control, value.c_str());
  return Text(control) == value;
}

// A help request as WinHelp hands it over in WM_COPYDATA.
struct HelpRequest {
  unsigned command;
  long data;
  std::string file;
};
std::vector<HelpRequest> helpRequests;

struct WinHelpBlock {
  WORD size;
  WORD command;
  LONG data;
  LONG reserved;
  WORD ofsFilename;
  WORD ofsData;
};

LRESULT CALLBACK HelpEngine(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy && copy->lpData && copy->cbData >= sizeof(WinHelpBlock)) {
      const auto* block = static_cast<const WinHelpBlock*>(copy->lpData);
      HelpRequest request = {block->command, block->data, ""};
      if (block->ofsFilename && block->ofsFilename < copy->cbData) {
        const char* name = static_cast<const char*>(copy->lpData) + block->ofsFilename;
        request.file.assign(name, strnlen(name, copy->cbData - block->ofsFilename));
      }
      helpRequests.push_back(request);
    }
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool StartHelpEngine() {
  WNDCLASSA kind = {};
  kind.lpfnWndProc = HelpEngine;
  kind.hInstance = GetModuleHandleA(nullptr);
  kind.lpszClassName = "MS_WINHELP";
  if (!RegisterClassA(&kind)) return false;
  return CreateWindowA("MS_WINHELP", "help engine", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, kind.hInstance,
                       nullptr) != nullptr;
}

void ServeMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

template <typename Check>
bool WaitFor(Check check) {
  for (int tries = 0; tries < 150; ++tries) {
    if (check()) return true;
    ServeMessages();
    Sleep(100);
  }
  return false;
}

bool Step(const char* step) {
  std::vector<std::string> f = Fields(step);
  const std::string& verb = f[0];
  auto arg = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };
  if (verb == "send") {
    HWND root = FindWindowA("Quillon", nullptr);
    if (!root) return false;
    UINT message = RegisterWindowMessageA("QuillonMessage");
    return PostMessageA(root, message, std::atoi(arg(1).c_str()), std::atoi(arg(2).c_str())) != 0;
  }
  if (verb == "menu") {
    HWND root = FindWindowA("Quillon", nullptr);
    return root && PostMessageA(root, WM_SYSCOMMAND, std::atoi(arg(1).c_str()), 0) != 0;
  }
  if (verb == "wait") {
    std::string title = arg(1) + (f.size() > 2 ? ":" + arg(2) : "");
    bool found = WaitFor([&] { return (current = FindTitled(title.c_str())) != nullptr; });
    currentOwner = found ? GetWindow(current, GW_OWNER) : nullptr;
    return found;
  }
  if (verb == "count") {
    std::pair<const char*, int> search(arg(1).c_str(), 0);
    EnumWindows(CountTitle, reinterpret_cast<LPARAM>(&search));
    std::printf("count=%d\n", search.second);
    return true;
  }
  if (verb == "gone") return WaitFor([&] { return FindTitled(arg(1).c_str()) == nullptr; });
  if (verb == "sleep") {
    for (DWORD start = GetTickCount(); GetTickCount() - start < static_cast<DWORD>(std::atoi(arg(1).c_str()));) {
      ServeMessages();
      Sleep(10);
    }
    return true;
  }
  if (verb == "logged") {
    std::string found;
    auto logged = [&] {
      std::ifstream in(arg(2), std::ios::binary);
      for (std::string line; std::getline(in, line);)
        if (line.rfind(arg(1), 0) == 0) return found = line, true;
      return false;
    };
    for (int tries = 0; tries < 900 && !logged(); ++tries) {
      ServeMessages();
      Sleep(100);
    }
    if (!found.empty()) std::printf("logged=%s\n", found.c_str());
    return !found.empty();
  }
  if (verb == "helpengine") return StartHelpEngine();
  if (verb == "helped") {
    unsigned command = static_cast<unsigned>(std::atoi(arg(1).c_str()));
    long data = std::atol(arg(2).c_str());
    size_t seen = 0;
    return WaitFor([&] {
      for (; seen < helpRequests.size(); ++seen) {
        const HelpRequest& r = helpRequests[seen];
        if (r.command == command && r.data == data) {
          std::printf("help command=%u data=%ld file='%s'\n", r.command, r.data, r.file.c_str());
          return true;
        }
      }
      return false;
    });
  }
  if (!current) return false;
  if (verb == "rect") {
    RECT r;
    GetClientRect(current, &r);
    MapWindowPoints(current, nullptr, reinterpret_cast<POINT*>(&r), 2);
    std::printf("rect=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right, r.bottom);
    return true;
  }
  if (verb == "dump") {
    EnumChildWindows(current, DumpControl, 0);
    return true;
  }
  if (verb == "picture") {
    int colours = SavePicture(current, arg(1) + (f.size() > 2 ? ":" + arg(2) : ""));
    std::printf("colours=%d\n", colours);
    return colours > 0;
  }
  if (verb == "set") return f.size() == 3 && Set(std::atoi(arg(1).c_str()), arg(2));
  if (verb == "press") {
    int id = std::atoi(arg(1).c_str());
    HWND control = GetDlgItem(current, id);
    return PostMessageA(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) != 0;
  }
  if (verb == "key") {
    HWND control = GetDlgItem(current, std::atoi(arg(1).c_str()));
    return control && PostMessageA(control, WM_KEYDOWN, std::atoi(arg(2).c_str()), 1) != 0;
  }
  if (verb == "answer") {
    HWND box = nullptr;
    if (!WaitFor([&] { return EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&box)), box != nullptr; })) return false;
    std::string longest;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (lstrcmpiA(ClassOf(c).c_str(), "Static") == 0 && Text(c).size() > longest.size()) longest = Text(c);
    std::printf("box=%s\n", longest.c_str());
    std::fflush(stdout);
    return PostMessageA(box, WM_COMMAND, std::atoi(arg(1).c_str()), 0) != 0;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool done = Step(argv[i]);
    std::printf("%s %s\n", done ? "ok" : "failed", argv[i]);
    std::fflush(stdout);
    if (!done) return 1;
  }
  return 0;
}
