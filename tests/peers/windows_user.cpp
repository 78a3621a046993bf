// windows_user COMMAND: plays the user at the Windows desktop of a running server, with input that only
// Windows itself can make.
//   "altgr KEY [GAP]"  brings the server's root window to the front and types KEY (a letter) under AltGr as
//                a Windows keyboard reports it: left Control and then the extended right Alt go down together,
//                the key is pressed and released, then Control and right Alt come up; with GAP (milliseconds)
//                each right Alt follows its Control that much later, as when the sender loses the processor
//                between the two; exits 1 when no root window exists, 2 when the input was not taken;
//   "answer-box" waits up to 15 s for a message box, prints "title=<caption>" and "text=<its text>" and
//                presses its OK button; exits 1 when no box came;
//   "cover X Y W H MS" shows a top-most window at that screen rectangle for MS milliseconds and prints
//                "covering" once it is shown;
//   "away MS"    brings the server's root window to the front, then a small window of this program in the
//                screen's bottom right corner takes the activation from it, as the user's click on another
//                program would; prints "away" once it has, keeps it MS milliseconds and gives it back to the
//                root window; exits 1 when no root window exists, 2 when the activation did not move;
//   "frames"     prints one line per visible frame of X windows, top of the z-order first:
//                "<title>|<client x>,<client y>,<client width>,<client height>|<iconic 0/1>|<foreground 0/1>";
//   "frame TITLE close|minimize|restore|activate|move X Y|size WIDTH HEIGHT|command NUMBER|style"
//                acts on the frame with that title as the user would (the size is the client size; a
//                command is a system-menu command, decimal); "style" prints "style=<hex window style>";
//                exits 1 when no such frame exists;
//   "clip-put-text TEXT"  puts TEXT (C escapes \r \n \\) on the clipboard as CF_TEXT with its NUL;
//   "clip-put-bare TEXT"  the same in a block of exactly the text's size, without a NUL;
//   "clip-text [EXPECTED]" prints "text=<CF_TEXT, escaped>" and exits 0, waiting up to 10 s for EXPECTED
//                (escaped) when given; exits 1 when there is no text (or not the expected one);
//   "clip-put-bitmap 1|24" puts the test bitmap: 1 bit, 8x2, rows 0xA5 and 0x3C (1 = white); or a colour
//                bitmap of the display's depth, 4x2, pixels FF0000 00FF00 0000FF FFFFFF / 000000 808080 123456 ABCDEF;
//   "clip-put-palette"    puts a 4-entry palette (black, red, green, blue);
//   "clip-bitmap" prints "bitmap=<width>,<height>,<bits per pixel>" and "pixels=<RRGGBB ...>" row by row;
//                exits 1 when there is no bitmap;
//   "clip-palette" prints "palette=<entries> <first RRGGBB> <last RRGGBB>"; exits 1 when there is no palette;
//   "command ID"  posts the menu command ID (decimal or 0x hex) to the server's root window as WM_SYSCOMMAND;
//   "gdi-text FACE HEIGHT TEXT"  draws TEXT in black on white with the face as the display enumerates it
//                (normal weight, roman) at HEIGHT pixels, its origin on the baseline, into a 32-bit bitmap;
//                prints "metrics=<ascent>,<descent>" of the font, "ink=<left>,<top>,<right>,<bottom>" of the pixels that are not white, relative to
//                the origin (right and bottom exclusive), then one "row=" line per ink row ('#' ink, '.'
//                paper); exits 1 when the face is not found.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

INPUT Key(WORD virtualKey, bool extended, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
  return input;
}

// Sends the inputs in one call, or with gap > 0 the first alone, then after gap milliseconds the rest.
bool SendSplit(INPUT* inputs, UINT count, DWORD gap) {
  if (gap == 0) return SendInput(count, inputs, sizeof(INPUT)) == count;
  if (SendInput(1, inputs, sizeof(INPUT)) != 1) return false;
  Sleep(gap);
  return SendInput(count - 1, inputs + 1, sizeof(INPUT)) == count - 1;
}

int TypeUnderAltGr(char letter, DWORD gap) {
  HWND root = FindWindowA("Quillon", nullptr);
  if (!root) return 1;
  SetForegroundWindow(root);
  Sleep(200);
  WORD key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(letter)));
  // One call, as a keyboard delivers the pair: the Control press is queued before right Alt arrives.
  INPUT down[] = {Key(VK_LCONTROL, false, false), Key(VK_RMENU, true, false), Key(key, false, false),
                  Key(key, false, true)};
  INPUT up[] = {Key(VK_LCONTROL, false, true), Key(VK_RMENU, true, true)};
  if (!SendSplit(down, 4, gap)) return 2;
  Sleep(100);
  return SendSplit(up, 2, gap) ? 0 : 2;
}

// The longest static text of the box: its message (the icon is a static control without text).
BOOL CALLBACK KeepLongestStatic(HWND child, LPARAM found) {
  char className[16], text[512];
  GetClassNameA(child, className, sizeof className);
  if (lstrcmpiA(className, "Static") != 0) return TRUE;
  GetWindowTextA(child, text, sizeof text);
  auto* longest = reinterpret_cast<char*>(found);
  if (std::strlen(text) > std::strlen(longest)) lstrcpynA(longest, text, 512);
  return TRUE;
}

int AnswerBox() {
  for (int tries = 0; tries < 150; ++tries) {
    HWND box = FindWindowA("#32770", nullptr);
    if (box && IsWindowVisible(box)) {
      char title[256] = "", text[512] = "";
      GetWindowTextA(box, title, sizeof title);
      EnumChildWindows(box, KeepLongestStatic, reinterpret_cast<LPARAM>(text));
      std::printf("title=%s\ntext=%s\n", title, text);
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

struct FrameSearch {
  const char* title;
  HWND found;
  bool list;
};

BOOL CALLBACK VisitFrame(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<FrameSearch*>(data);
  char className[32] = "", title[256] = "";
  GetClassNameA(window, className, sizeof className);
  if (std::strcmp(className, "QuillonSW") != 0) return TRUE;
  GetWindowTextA(window, title, sizeof title);
  if (search->list) {
    if (!IsWindowVisible(window)) return TRUE;
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%s|%ld,%ld,%ld,%ld|%d|%d\n", title, origin.x, origin.y, client.right, client.bottom,
                IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0);
    return TRUE;
  }
  if (std::strcmp(title, search->title) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

int ActOnFrame(int argc, char** argv) {
  FrameSearch search{argv[2], nullptr, false};
  EnumWindows(VisitFrame, reinterpret_cast<LPARAM>(&search));
  HWND frame = search.found;
  if (!frame) return 1;
  const char* action = argv[3];
  if (std::strcmp(action, "close") == 0) {
    PostMessageA(frame, WM_CLOSE, 0, 0);
  } else if (std::strcmp(action, "minimize") == 0) {
    PostMessageA(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (std::strcmp(action, "restore") == 0) {
    PostMessageA(frame, WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (std::strcmp(action, "activate") == 0) {
    SetForegroundWindow(frame);
  } else if (argc >= 5 && std::strcmp(action, "command") == 0) {
    PostMessageA(frame, WM_SYSCOMMAND, static_cast<WPARAM>(std::strtoul(argv[4], nullptr, 10)), 0);
  } else if (std::strcmp(action, "style") == 0) {
    std::printf("style=%lx\n", static_cast<unsigned long>(GetWindowLongA(frame, GWL_STYLE)));
    std::fflush(stdout);
  } else if (argc >= 6 && (std::strcmp(action, "move") == 0 || std::strcmp(action, "size") == 0)) {
    RECT outer, client;
    GetWindowRect(frame, &outer);
    GetClientRect(frame, &client);
    if (action[0] == 'm') {
      SetWindowPos(frame, nullptr, std::atoi(argv[4]), std::atoi(argv[5]), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    } else {
      int extraWidth = (outer.right - outer.left) - client.right, extraHeight = (outer.bottom - outer.top) - client.bottom;
      SetWindowPos(frame, nullptr, 0, 0, std::atoi(argv[4]) + extraWidth, std::atoi(argv[5]) + extraHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    }
  } else {
    return 3;
  }
  return 0;
}

void ServeMessagesFor(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  MSG message;
  while (GetTickCount() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
}

// A top-most Windows window over part of the screen, as another program's window would lie over the server's.
int Cover(char** argv) {
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  DWORD lasts = static_cast<DWORD>(std::atoi(argv[6]));
  HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", "cover",
                               WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
  if (!cover) return 1;
  UpdateWindow(cover);
  std::printf("covering\n");
  std::fflush(stdout);
  ServeMessagesFor(lasts);
  DestroyWindow(cover);
  return 0;
}

bool BecameForeground(HWND window) {
  SetForegroundWindow(window);
  for (int tries = 0; tries < 100 && GetForegroundWindow() != window; ++tries) ServeMessagesFor(50);
  return GetForegroundWindow() == window;
}

int TakeActivationAway(DWORD lasts) {
  HWND root = FindWindowA("Quillon", nullptr);
  if (!root) return 1;
  if (!BecameForeground(root)) return 2;
  ServeMessagesFor(300);
  int right = GetSystemMetrics(SM_CXSCREEN), bottom = GetSystemMetrics(SM_CYSCREEN);
  HWND away = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "away", WS_POPUP | WS_VISIBLE, right - 10, bottom - 10, 10,
                              10, nullptr, nullptr, nullptr, nullptr);
  if (!away || !BecameForeground(away)) return 2;
  std::printf("away\n");
  std::fflush(stdout);
  ServeMessagesFor(lasts);
  bool back = BecameForeground(root);
  DestroyWindow(away);
  return back ? 0 : 2;
}

// The clipboard is opened on a window of this program so that its data can be set.
HWND ClipboardWindow() {
  static HWND window = CreateWindowA("STATIC", "windows_user", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return window;
}

std::string Unescaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\' || !p[1]) {
      out += *p;
      continue;
    }
    ++p;
    out += *p == 'r' ? '\r' : *p == 'n' ? '\n' : *p;
  }
  return out;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
  return out;
}

int PutText(const char* escaped, bool withNul) {
  std::string text = Unescaped(escaped);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + (withNul ? 1 : 0));
  if (!block) return 2;
  char* p = static_cast<char*>(GlobalLock(block));
  std::memcpy(p, text.c_str(), text.size() + (withNul ? 1 : 0));
  GlobalUnlock(block);
  if (!OpenClipboard(ClipboardWindow())) return 1;
  EmptyClipboard();
  bool ok = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  return ok ? 0 : 1;
}

bool ReadText(std::string* text) {
  if (!OpenClipboard(ClipboardWindow())) return false;
  HANDLE handle = GetClipboardData(CF_TEXT);
  const char* p = handle ? static_cast<const char*>(GlobalLock(handle)) : nullptr;
  if (p) {
    *text = std::string(p, strnlen(p, GlobalSize(handle)));
    GlobalUnlock(handle);
  }
  CloseClipboard();
  return p != nullptr;
}

int PrintText(const char* expected) {
  std::string text;
  bool found = false;
  for (int tries = 0; tries < 100; ++tries) {
    found = ReadText(&text);
    if (found && (!expected || text == Unescaped(expected))) break;
    if (!expected) break;
    Sleep(100);
  }
  std::printf("text=%s\n", found ? Escaped(text).c_str() : "");
  std::fflush(stdout);
  return found && (!expected || text == Unescaped(expected)) ? 0 : 1;
}

bool Publish(UINT format, HANDLE data) {
  if (!OpenClipboard(ClipboardWindow())) return false;
  EmptyClipboard();
  bool ok = SetClipboardData(format, data) != nullptr;
  CloseClipboard();
  return ok;
}

int PutBitmap(const char* kind) {
  HBITMAP bitmap;
  if (std::strcmp(kind, "1") == 0) {
    const WORD rows[2] = {0xA5, 0x3C};  // word-aligned rows
    bitmap = CreateBitmap(8, 2, 1, 1, rows);
  } else {
    const DWORD pixels[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080, 0x123456, 0xABCDEF};
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = GetDC(nullptr);
    bitmap = CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, pixels, &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
  }
  return bitmap && Publish(CF_BITMAP, bitmap) ? 0 : 1;
}

int PutPalette() {
  struct {
    WORD version, count;
    PALETTEENTRY entries[4];
  } logical = {0x300, 4, {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}}};
  HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
  return palette && Publish(CF_PALETTE, palette) ? 0 : 1;
}

int PrintBitmap() {
  if (!OpenClipboard(ClipboardWindow())) return 1;
  HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  BITMAP shape;
  bool ok = bitmap && GetObjectA(bitmap, sizeof shape, &shape);
  if (ok) {
    std::string pixels(static_cast<size_t>(shape.bmWidth) * shape.bmHeight * 4, '\0');
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), shape.bmWidth, -shape.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = GetDC(nullptr);
    ok = GetDIBits(screen, bitmap, 0, shape.bmHeight, &pixels[0], &info, DIB_RGB_COLORS) == shape.bmHeight;
    ReleaseDC(nullptr, screen);
    std::printf("bitmap=%ld,%ld,%d\npixels=", shape.bmWidth, shape.bmHeight, shape.bmBitsPixel * shape.bmPlanes);
    for (size_t i = 0; ok && i + 4 <= pixels.size(); i += 4) {
      DWORD pixel;
      std::memcpy(&pixel, &pixels[i], 4);
      std::printf("%s%06lX", i ? " " : "", pixel & 0xFFFFFFul);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  CloseClipboard();
  return ok ? 0 : 1;
}

int PrintPalette() {
  if (!OpenClipboard(ClipboardWindow())) return 1;
  HPALETTE palette = static_cast<HPALETTE>(GetClipboardData(CF_PALETTE));
  PALETTEENTRY entries[256];
  UINT count = palette ? GetPaletteEntries(palette, 0, 256, entries) : 0;
  if (count) {
    auto rgb = [](const PALETTEENTRY& e) { return static_cast<unsigned long>(e.peRed << 16 | e.peGreen << 8 | e.peBlue); };
    std::printf("palette=%u %06lX %06lX\n", count, rgb(entries[0]), rgb(entries[count - 1]));
    std::fflush(stdout);
  }
  CloseClipboard();
  return count ? 0 : 1;
}

int PostCommand(const char* id) {
  HWND root = FindWindowA("Quillon", nullptr);
  if (!root) return 1;
  return PostMessageA(root, WM_SYSCOMMAND, std::strtoul(id, nullptr, 0), 0) ? 0 : 2;
}

int CALLBACK TakeNormalRoman(const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM data) {
  auto* found = reinterpret_cast<LOGFONTA*>(data);
  if (lf->lfWeight / 100 != 4 || lf->lfItalic) return 1;
  *found = *lf;
  return 0;
}

int DrawGdiText(const char* face, int height, const char* text) {
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  LOGFONTA lf{};
  EnumFontsA(screen, face, TakeNormalRoman, reinterpret_cast<LPARAM>(&lf));
  DeleteDC(screen);
  if (!lf.lfFaceName[0]) return 1;
  lf.lfHeight = height;
  lf.lfWidth = 0;
  constexpr int kWidth = 600, kHeight = 200, kOriginX = 50, kOriginY = 150;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT all = {0, 0, kWidth, kHeight};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextAlign(dc, TA_BASELINE | TA_LEFT);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, kOriginX, kOriginY, text, static_cast<int>(std::strlen(text)));
  GdiFlush();
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  std::printf("metrics=%ld,%ld\n", static_cast<long>(tm.tmAscent), static_cast<long>(tm.tmDescent));
  auto* pixels = static_cast<const DWORD*>(bits);
  auto ink = [&](int x, int y) { return (pixels[y * kWidth + x] & 0xFFFFFF) != 0xFFFFFF; };
  int left = kWidth, top = kHeight, right = 0, bottom = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (ink(x, y)) {
        left = x < left ? x : left;
        right = x + 1 > right ? x + 1 : right;
        top = y < top ? y : top;
        bottom = y + 1;
      }
  std::printf("ink=%d,%d,%d,%d\n", left - kOriginX, top - kOriginY, right - kOriginX, bottom - kOriginY);
  for (int y = top; y < bottom; ++y) {
    std::string row;
    for (int x = left; x < right; ++x) row += ink(x, y) ? '#' : '.';
    std::printf("row=%s\n", row.c_str());
  }
  std::fflush(stdout);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::strcmp(argv[1], "cover") == 0) return Cover(argv);
  if (argc >= 3 && std::strcmp(argv[1], "away") == 0) return TakeActivationAway(static_cast<DWORD>(std::atoi(argv[2])));
  if (argc >= 3 && std::strcmp(argv[1], "altgr") == 0)
    return TypeUnderAltGr(argv[2][0], argc >= 4 ? static_cast<DWORD>(std::atoi(argv[3])) : 0);
  if (argc >= 2 && std::strcmp(argv[1], "answer-box") == 0) return AnswerBox();
  if (argc >= 2 && std::strcmp(argv[1], "frames") == 0) {
    FrameSearch search{nullptr, nullptr, true};
    EnumWindows(VisitFrame, reinterpret_cast<LPARAM>(&search));
    std::fflush(stdout);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "frame") == 0) return ActOnFrame(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "clip-put-text") == 0) return PutText(argv[2], true);
  if (argc >= 3 && std::strcmp(argv[1], "clip-put-bare") == 0) return PutText(argv[2], false);
  if (argc >= 2 && std::strcmp(argv[1], "clip-text") == 0) return PrintText(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "clip-put-bitmap") == 0) return PutBitmap(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "clip-put-palette") == 0) return PutPalette();
  if (argc >= 2 && std::strcmp(argv[1], "clip-bitmap") == 0) return PrintBitmap();
  if (argc >= 2 && std::strcmp(argv[1], "clip-palette") == 0) return PrintPalette();
  if (argc >= 3 && std::strcmp(argv[1], "command") == 0) return PostCommand(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "gdi-text") == 0) return DrawGdiText(argv[2], std::atoi(argv[3]), argv[4]);
  return 3;
}
