// The ICCCM and Motif properties of managed windows turned into frame styles, system menus, icons, titles,
// size limits, modality and focus, and the protocol messages the window manager sends.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "colormap.h"
#include "deferred_calls.h"
#include "dispatch.h"
#include "desktop_settings.h"
#include "events.h"
#include "heap.h"
#include "host_window_ops.h"
#include "images.h"
#include "input.h"
#include "input_device.h"
#include "log.h"
#include "managed_windows.h"
#include "pixmaps.h"
#include "properties.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "screen.h"
#include "server_main.h"
#include "window.h"
#include "window_manager_hooks.h"
#include "window_paint.h"
#include "window_utilities.h"

// Turns the properties clients set on their windows into the state kept in each ManagedWindow, and
// from there into frame styles, menus, icons, titles, size limits, modality, focus and installed
// colormaps. Readers fetch a property from the window record and store the result; separate
// functions such as ComputeMotifHints, FrameStyleOf and BuildSizeHints work on the values alone.
// Order matters when a window is set up: the transient flag feeds the Motif hints, those and the
// menu functions feed the frame style, and the style sets the smallest size. Later changes arrive
// through qwmPropertyChanged, which reruns single readers with initial false. FullModalWindow and
// FocusedWindow are shared by all records and tie modality, focus and colormaps together.
ManagedWindow* FullModalWindow = nullptr;
// The window of the managed record whose frame holds the host focus, or 0. qwmFocusChange
// maintains it, and InstallIfFocused compares against it so that a background window's colormap
// change is not shown.
XID FocusedWindow = 0;
int QuitTimeoutSeconds = 5;
// The value 1 makes colormaps follow the pointer: qwmWmColormapWindows then also selects enter
// events, and qwmColormapFollowsPointer acts on them. With other values that function returns at
// once.
int ColormapPolicySetting = 0;

namespace {

// Predefined atoms.
constexpr Atom kAtomWmCommand = 34, kAtomWmHints = 35, kAtomWmIconName = 37, kAtomWmNormalHints = 40;
constexpr int kMaxFrameSize = 30000;
constexpr uint32_t kEnterWindowMask = 0x10;

// One Motif menu function: the command its menu item sends, and the function bit it grants to the
// frame. A bit of 0 means the function has no influence on the frame style.
struct MwmFunction {
  const char* name;
  UINT command;
  uint32_t bit;
};

// Functions Windows can carry out itself use SC_ commands; the rest use values from 0x4000 up,
// well below the SC_ range, and go to HandleFrameMenuCommand. f.send_msg sits at 0x401F, out of
// sequence, because 0x4020 and 0x4021 continue it for the other two protocol messages.
const MwmFunction kMwmFunctionTable[32] = {
    {"f.beep", 0x4000, 0},          {"f.circle_down", 0x4001, 0}, {"f.circle_up", 0x4002, 0},
    {"f.exec", 0x4003, 0},          {"f.focus_color", 0x4004, 0}, {"f.focus_key", 0x4005, 0},
    {"f.kill", SC_CLOSE, 0x20},     {"f.lower", 0x4007, 0},       {"f.maximize", SC_MAXIMIZE, 0x10},
    {"f.menu", 0x4009, 0},          {"f.minimize", SC_MINIMIZE, 8}, {"f.move", SC_MOVE, 4},
    {"f.next_cmap", 0x400C, 0},     {"f.next_key", 0x400D, 0},    {"f.nop", 0x400E, 0},
    {"f.normalize", SC_RESTORE, 0}, {"f.pack_icons", 0x4010, 0},  {"f.pass_keys", 0x4011, 0},
    {"f.post_wmenu", 0x4012, 0},    {"f.prev_cmap", 0x4013, 0},   {"f.prev_key", 0x4014, 0},
    {"f.quit_mwm", 0x4015, 0},      {"f.raise", 0x4016, 0},       {"f.raise_lower", 0x4017, 0},
    {"f.refresh", 0x4018, 0},       {"f.refresh_win", 0x4019, 0}, {"f.resize", SC_SIZE, 2},
    {"f.restart", 0x401B, 0},       {"f.send_msg", 0x401F, 0},    {"f.separator", 0x401C, 0},
    {"f.set_behaviour", 0x401D, 0}, {"f.title", 0x401E, 0},
};

WindowRecord* LookupWindow(XID id) { return static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow)); }

bool MotifHintsOn() { return (DesktopSettings.windowManagementOptions & kWmMotifHints) != 0; }

// Returns a fresh copy that the caller frees with Xdealloc, or null when the property is missing
// or memory runs out. A property that exists but is empty gives an empty string, so callers can
// tell the two apart.
char* CopyPropertyText(WindowRecord* window, Atom name) {
  PropertyRecord* property = FindWindowProperty(window, name);
  if (!property) return nullptr;
  // The length counts items, not bytes, so 10 items of format 32 give 40 bytes. The product is
  // taken in 64 bits and cut to 65535 before the terminator is added, so the allocation size
  // cannot wrap.
  uint64_t bytes = static_cast<uint64_t>(property->length) * (property->format / 8);
  if (bytes > 0xFFFF) bytes = 0xFFFF;
  auto* text = static_cast<char*>(Xalloc(static_cast<uint32_t>(bytes) + 1));
  if (!text) return nullptr;
  if (bytes && property->data) std::memcpy(text, property->data, static_cast<size_t>(bytes));
  text[bytes] = '\0';
  return text;
}

// The smallest client area a frame of this style can have.
void RaiseMinimumToFrame(SizeHints* hints, DWORD style) {
  int width, height;
  // An exact match, not a bit test: WS_MINIMIZE alone is the style qwmReadWmHints gives to icon
  // window records, whose lower limit is the icon size.
  if (style == WS_MINIMIZE) {
    width = GetSystemMetrics(SM_CXICON);
    height = GetSystemMetrics(SM_CYICON);
  } else {
    // The system limits describe the whole frame, so caption and borders are taken off to get the
    // client area.
    width = GetSystemMetrics(SM_CXMINTRACK);
    height = GetSystemMetrics(SM_CYMINTRACK);
    if (style & WS_CAPTION) height -= GetSystemMetrics(SM_CYCAPTION);
    if (style & WS_THICKFRAME) {
      width -= 2 * GetSystemMetrics(SM_CXFRAME);
      // The border height is added back here: with a frame of 4 and a border of 1 the height drops
      // by 7, not 8.
      height -= 2 * GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYBORDER);
    } else if (style & WS_BORDER) {
      width -= 2 * GetSystemMetrics(SM_CXBORDER);
      height -= GetSystemMetrics(SM_CYBORDER);
    }
  }
  auto raise = [](int32_t* minimum, int wanted, int32_t increment) {
    if (*minimum >= wanted) return;
    *minimum = wanted;
    // Rounds the raised minimum up to a multiple of the increment: a wanted 120 with an increment
    // of 50 leaves remainder 20 and becomes 150. A minimum that was already large enough is left
    // as it is.
    if (increment > 1 && *minimum % increment) *minimum += increment - *minimum % increment;
  };
  raise(&hints->minWidth, width, hints->widthInc);
  raise(&hints->minHeight, height, hints->heightInc);
}

int32_t Clamp30000(int32_t value) { return value > kMaxFrameSize ? kMaxFrameSize : value; }

void SendClientMessage(XID id, Atom type, Atom data) {
  WindowRecord* window = LookupWindow(id);
  if (!window) return;
  // Zeroing the event first leaves the data words that are not filled in below at 0. The message
  // carries the protocol atom in its first data word and the server time in its second, as ICCCM
  // lays down for WM_PROTOCOLS.
  WireEvent event = {};
  event.bytes[0] = kClientMessage | kSendEventBit;
  event.bytes[1] = 32;
  StoreCard32(event.bytes + 4, id);
  StoreCard32(event.bytes + 8, type);
  StoreCard32(event.bytes + 12, data);
  StoreCard32(event.bytes + 16, ServerClock.milliseconds);
  DeliverToWindowClients(window, &event, 1, 0, nullptr, 0);
}

// Tokens of one menu line: at most four, blanks between, double quotes around a token with blanks.
int SplitMenuLine(const char* line, const char* end, std::string tokens[4]) {
  // Works on a range, not a terminated string, since property data need not end in a zero. The
  // line "Send back" _S f.lower, with quotes around the first part, yields three tokens; anything
  // after the fourth is dropped.
  int n = 0;
  const char* p = line;
  while (p < end && n < 4) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) break;
    if (*p == '"') {
      const char* start = ++p;
      while (p < end && *p != '"') ++p;
      tokens[n++].assign(start, p);
      // Steps over the closing quote. If there is none, the token runs to the end of the line and
      // p is already at end.
      if (p < end) ++p;
    } else {
      const char* start = p;
      while (p < end && *p != ' ' && *p != '\t') ++p;
      tokens[n++].assign(start, p);
    }
  }
  return n;
}

ColormapRecord* ColormapOfWindow(WindowRecord* window) {
  // InputOnly windows have no colormap, so they are sorted out before WindowColormap is asked.
  if (!window || window->drawable.drawableClass == kInputOnly) return nullptr;
  return static_cast<ColormapRecord*>(LookupResourceByType(WindowColormap(window), kResourceColormap));
}

}  // namespace

const uint32_t* PropertyWords(WindowRecord* window, Atom name, uint32_t* count) {
  PropertyRecord* property = window ? FindWindowProperty(window, name) : nullptr;
  *count = 0;
  // The result points into the property's own storage: callers must not free it or keep it beyond
  // a change of that property. A non-null result may still come with a count of 0, which is why
  // callers test the count before reading a word.
  if (!property || property->format != 32 || !property->data) return nullptr;
  *count = property->length;
  return reinterpret_cast<const uint32_t*>(property->data);
}

// ---- Motif hints and the frame style

void ComputeMotifHints(ManagedWindow* record, const uint32_t* words, uint32_t count, bool fullModalActive) {
  bool transient = (record->flags & kManagedTransient) != 0;
  if (record->flags & kManagedOverrideRedirect) {
    record->decorations = record->functions = 0;
  } else if (transient) {
    record->decorations = 0x1E;
    record->functions = 0x26;
  } else {
    record->decorations = 0x7E;
    record->functions = 0x3E;
  }
  record->inputMode = 0;
  enum : uint32_t { kHintFunctions = 1, kHintDecorations = 2, kHintInputMode = 4, kAllExcept = 1 };
  // The hints can narrow the defaults but not widen them, because they are combined with &=. Bit 0
  // turns the mask into a list of exceptions: with defaults 0x3E, a functions word of 0x24 leaves
  // 0x24, while 0x21 gives ~0x21 & 0x3E = 0x1E, everything but close. Each word is used only if
  // its flag is set and the property is long enough to hold it.
  if (words && count >= 1) {
    uint32_t flags = words[0];
    if ((flags & kHintFunctions) && count >= 2)
      record->functions &= (words[1] & kAllExcept) ? ~words[1] : words[1];
    if ((flags & kHintDecorations) && count >= 3) {
      record->decorations &= (words[2] & kAllExcept) ? ~words[2] : words[2];
      // The menu and the two buttons live in the title bar, so asking for one of them brings the
      // title along. It stays even if the button is taken away again below because its function is
      // missing.
      if (record->decorations & (kDecorMenu | kDecorMinimize | kDecorMaximize)) record->decorations |= kDecorTitle;
      if (record->decorations & kDecorResizeH) record->decorations |= kDecorBorder;
    }
    if ((flags & kHintInputMode) && count >= 4) {
      uint32_t mode = words[3];
      if (mode == 1) {
        record->inputMode = 1;
      } else if (mode == 2 && !fullModalActive) {
        record->inputMode = 2;
        transient = false;
      }
    }
  }
  // An exception mask such as ~0x21 sets high bits, and bit 0 is the "all except" marker; both are
  // cut off so that just real decoration and function bits remain.
  record->decorations &= 0x7E;
  record->functions &= 0x3E;
  if (transient) record->functions &= ~kFuncMinimize;
  // A resize handle or button whose function is not allowed would offer something the user cannot
  // do, so the decorations are trimmed after the functions are final.
  if (!(record->functions & kFuncResize)) record->decorations &= ~kDecorResizeH;
  if (!(record->functions & kFuncMinimize)) record->decorations &= ~kDecorMinimize;
  if (!(record->functions & kFuncMaximize)) record->decorations &= ~kDecorMaximize;
}

// Translates decorations and functions into a window style. Relies on ComputeMotifHints having
// run, and on menuFunctions having been collected by a menu pass without a menu handle.
DWORD FrameStyleOf(const ManagedWindow* record) {
  uint32_t d = record->decorations;
  DWORD style = WS_POPUP;
  if (d & kDecorTitle) style |= WS_CAPTION;
  if (d & kDecorResizeH) style |= WS_THICKFRAME;
  if (d & kDecorMenu) style |= WS_SYSMENU;
  if (d & kDecorMinimize) style |= WS_MINIMIZEBOX;
  if (d & kDecorMaximize) style |= WS_MAXIMIZEBOX;
  // When the frame has a system menu, functions offered by the hints or by the client's own menu
  // bring their style bits even where the matching decoration is off. A transient gets no minimize
  // or maximize box this way.
  if (d & kDecorMenu) {
    uint32_t f = record->functions | record->menuFunctions;
    if (f & kFuncResize) style |= WS_THICKFRAME;
    if (!(record->flags & kManagedTransient)) {
      if (f & kFuncMinimize) style |= WS_MINIMIZEBOX;
      if (f & kFuncMaximize) style |= WS_MAXIMIZEBOX;
    }
  }
  return style;
}

// ---- Size hints

void BuildSizeHints(ManagedWindow* record, bool initial, int x, int y, int width, int height, const uint32_t* words,
                    uint32_t count, int screenWidth, int screenHeight, bool largerThanDisplay) {
  SizeHints& h = record->sizeHints;
  // On a later change the old limits stay in place and just the fields flagged in the property are
  // replaced; the defaults are set on the first read alone.
  if (initial) {
    h = SizeHints{};
    h.minWidth = h.minHeight = h.baseWidth = h.baseHeight = h.widthInc = h.heightInc = 1;
    h.maxWidth = largerThanDisplay ? kMaxFrameSize : screenWidth;
    h.maxHeight = largerThanDisplay ? kMaxFrameSize : screenHeight;
  }
  h.x = x;
  h.y = y;
  enum : int32_t { kPMinSize = 0x10, kPMaxSize = 0x20, kPResizeInc = 0x40, kPBaseSize = 0x100 };
  // Shorter properties are ignored rather than read past their end: 15 words is the old form, 18 the new.
  if (words && !(record->flags & kManagedOverrideRedirect) && count >= 15) {
    if (count == 15) record->useProgramPosition = false;
    auto value = [&](int i) { return static_cast<int32_t>(words[i]); };
    h.flags = value(0);
    if (h.flags & kPMinSize) {
      int32_t mw = value(5) < 0 ? 0 : value(5), mh = value(6) < 0 ? 0 : value(6);
      // The minimum is held at or below the current size, so a window 300 wide that asks for at
      // least 400 gets 300 and is not out of bounds from the start. The maximum below is treated
      // the other way round: a wish for 200 is lifted to 300.
      h.minWidth = mw > width ? width : mw;
      h.minHeight = mh > height ? height : mh;
      // The minimum serves as base size unless the property gives its own base, which the next
      // block then puts in place.
      h.baseWidth = h.minWidth;
      h.baseHeight = h.minHeight;
    }
    if ((h.flags & kPBaseSize) && count >= 17) {
      h.baseWidth = value(15) < 0 ? 0 : value(15);
      h.baseHeight = value(16) < 0 ? 0 : value(16);
    }
    if (h.flags & kPMaxSize) {
      if (value(7) >= 0) h.maxWidth = value(7) < width ? width : value(7);
      if (value(8) >= 0) h.maxHeight = value(8) < height ? height : value(8);
    }
    if (h.flags & kPResizeInc) {
      // Zero would reach a division: it counts as 1, as negative increments do.
      h.widthInc = value(9) <= 0 ? 1 : value(9);
      h.heightInc = value(10) <= 0 ? 1 : value(10);
    }
    if (!record->useProgramPosition) {
      // The position is taken over if both coordinates lie strictly within two screen sizes of the
      // origin; on a screen 1000 wide 1999 passes and 2000 does not. If one fails, both keep the
      // window's present position. The 64-bit values keep the comparison from overflowing.
      int64_t hx = value(1), hy = value(2);
      if (hx > -2LL * screenWidth && hx < 2LL * screenWidth && hy > -2LL * screenHeight && hy < 2LL * screenHeight) {
        h.x = value(1);
        h.y = value(2);
      }
    }
  }
  if (h.widthInc <= 0) h.widthInc = 1;
  if (h.heightInc <= 0) h.heightInc = 1;
  // Uses record->frameStyle, so the style must be set before the hints are built. It may lift a
  // minimum that was capped to the window's size above.
  RaiseMinimumToFrame(&h, record->frameStyle);
  h.maxWidth = Clamp30000(h.maxWidth);
  h.maxHeight = Clamp30000(h.maxHeight);
  h.minWidth = Clamp30000(h.minWidth);
  h.minHeight = Clamp30000(h.minHeight);
  // On a conflict the minimum wins, which keeps the order minimum <= maximum that ApplySizeHints
  // builds on.
  if (h.maxWidth < h.minWidth) h.maxWidth = h.minWidth;
  if (h.maxHeight < h.minHeight) h.maxHeight = h.minHeight;
}

// Fits a wanted size to the limits and to the grid of base plus whole increments. With minimum 10,
// maximum 100, base 4 and increment 7, a width of 50 gives 46 / 7 = 6 steps and 4 + 42 = 46.
void ApplySizeHints(const SizeHints* hints, int* width, int* height) {
  auto apply = [](int value, int32_t minimum, int32_t maximum, int32_t base, int32_t increment) {
    if (value < minimum) value = minimum;
    if (value > maximum) value = maximum;
    if (increment <= 0) increment = 1;
    int64_t q = (static_cast<int64_t>(value) - base) / increment;  // toward zero: below the base rounds up
    int64_t result = base + increment * q;
    // Rounding down to the grid can fall below the minimum, so the lower limit is checked a second
    // time. The minimum need not lie on the grid itself.
    if (result < minimum) result = minimum;
    if (result > kMaxFrameSize) result = kMaxFrameSize;
    return static_cast<int>(result);
  };
  *width = apply(*width, hints->minWidth, hints->maxWidth, hints->baseWidth, hints->widthInc);
  *height = apply(*height, hints->minHeight, hints->maxHeight, hints->baseHeight, hints->heightInc);
}

// ---- Motif menus

int MwmFunctionCommand(const char* name, uint32_t* bit) {
  // The match is exact and case-sensitive. An unknown name returns -1 and leaves *bit untouched;
  // table commands are all positive, so callers can test for a negative value.
  for (const MwmFunction& f : kMwmFunctionTable) {
    if (std::strcmp(f.name, name) != 0) continue;
    if (bit) *bit = f.bit;
    return static_cast<int>(f.command);
  }
  return -1;
}

// Has three uses. With read false it just marks the frame for rebuilding; with read true and no
// menu it collects the function bits that FrameStyleOf needs; with a menu it also appends the
// items.
void ParseMotifMenu(ManagedWindow* record, const char* text, uint32_t length, bool read, HMENU menu) {
  if (!read) {
    record->flags |= kManagedRebuildFrame;
    return;
  }
  bool transient = (record->flags & kManagedTransient) != 0;
  const char* end = text + length;
  for (const char* line = text; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!lineEnd) lineEnd = end;
    std::string tokens[4];
    int n = SplitMenuLine(line, lineEnd, tokens);
    // If the last line has no newline, this ends up one past end, and the loop test with < stops
    // there.
    line = lineEnd + 1;
    if (n == 0) continue;
    int found = -1, command = -1;
    uint32_t bit = 0;
    // With several tokens the first is the label and the search starts behind it; a lone token is
    // itself the function. For Restore _R Alt<Key>F5 f.normalize, tokens 1 and 2 match nothing and
    // token 3 gives SC_RESTORE.
    for (int i = n == 1 ? 0 : 1; i < n && command < 0; ++i) {
      if (tokens[i].size() >= 64) continue;
      command = MwmFunctionCommand(tokens[i].c_str(), &bit);
      if (command >= 0) found = i;
    }
    std::string label = n == 1 ? std::string() : tokens[0].substr(0, 63);
    // A line without a known function still shows up, greyed, and takes its own command number so
    // that such items do not share one.
    if (command < 0) {
      if (menu) AppendMenuA(menu, MF_STRING | MF_GRAYED, record->nextUnknownCommand++, label.c_str());
      continue;
    }
    // Must come before the test for a menu, since the pass without one exists to gather these
    // bits. For a transient the mask 0x26 drops minimize (8) and maximize (0x10).
    record->menuFunctions |= bit & (transient ? 0x26u : 0x3Eu);
    // A mnemonic such as _R becomes the Windows marker: the label Restore turns into &Restore. The
    // ampersand goes before the first occurrence, and a letter that is not in the label changes
    // nothing.
    if (n > 2 && tokens[1].size() == 2 && tokens[1][0] == '_') {
      size_t at = label.find(tokens[1][1]);
      if (at != std::string::npos) label.insert(at, "&");
    }
    if (!menu) continue;
    if (command == 0x401C) continue;
    if (command == 0x401F) {
      // The atom is the token right after f.send_msg, as a decimal number; nine characters at most
      // keep the value within 32 bits.
      std::string atomText = found + 1 < n ? tokens[found + 1].substr(0, 9) : std::string();
      Atom atom = static_cast<Atom>(std::strtoul(atomText.c_str(), nullptr, 10));
      // An item is active when its atom is one of the three known protocols and the client lists
      // it in _MOTIF_WM_MESSAGES. Otherwise messageCommand stays 0 and the item is greyed, so the
      // messages must be read before the menu is filled.
      UINT messageCommand = 0;
      if (atom == WindowManagerAtoms[kAtomWmDeleteWindow] && (record->motifMessages & kProtocolDelete))
        messageCommand = 0x401F;
      else if (atom == WindowManagerAtoms[kAtomWmTakeFocus] && (record->motifMessages & kProtocolTakeFocus))
        messageCommand = 0x4020;
      else if (atom == WindowManagerAtoms[kAtomWmSaveYourself] && (record->motifMessages & kProtocolSaveYourself))
        messageCommand = 0x4021;
      AppendMenuA(menu, messageCommand ? MF_STRING : MF_STRING | MF_GRAYED, messageCommand, label.c_str());
      continue;
    }
    if (transient && (command == SC_MINIMIZE || command == SC_MAXIMIZE)) continue;
    AppendMenuA(menu, MF_STRING, static_cast<UINT>(command), label.c_str());
  }
}

void qwmReadMotifMenu(ManagedWindow* record, WindowRecord* window, bool read, HMENU menu) {
  if (!MotifHintsOn()) return;
  PropertyRecord* property = FindWindowProperty(window, WindowManagerAtoms[kAtomMotifWmMenu]);
  if (!property || property->format != 8 || !property->data) return;
  // A collecting pass starts from zero so that functions of an older menu do not linger; filling a
  // menu adds to what is already there.
  if (read && !menu) record->menuFunctions = 0;
  ParseMotifMenu(record, reinterpret_cast<const char*>(property->data), property->length, read, menu);
}

// Adapts the frame's own copy of the system menu, which GetSystemMenu returns when its second
// argument is FALSE.
void SetupFrameMenu(ManagedWindow* record, HostWindow* frame) {
  if (record->flags & kManagedOverrideRedirect) return;
  HMENU menu = GetSystemMenu(frame->window, FALSE);
  if (!menu) return;
  // Position 5 counts in the full standard menu, between Maximize and the separator, so this
  // insertion has to precede the deletions below.
  if (DesktopSettings.windowManagementOptions & kWmLowerCommand) InsertMenuA(menu, 5, MF_BYPOSITION | MF_STRING, 0x4007, "&Lower");
  uint32_t f = record->functions;
  if (!(f & kFuncResize)) DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
  if (!(f & kFuncMinimize)) DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
  if (!(f & kFuncMaximize)) DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
  if (!(f & kFuncClose)) DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
}

// ---- Property readers

void qwmReadWmName(ManagedWindow* record, WindowRecord* window) {
  // The old title is freed before the new one is fetched, and the record owns the result. Without
  // a WM_NAME property five asterisks stand in; 6 bytes include the terminator.
  Xdealloc(record->title);
  record->title = CopyPropertyText(window, kAtomWmName);
  if (!record->title) {
    record->title = static_cast<char*>(Xalloc(6));
    if (record->title) std::memcpy(record->title, "*****", 6);
  }
  // WS_CAPTION consists of two bits, so both are compared. While the window is iconic the title is
  // just stored, since the frame then shows the icon title.
  if (record->frame && record->wmState == kNormalState && (record->frameStyle & WS_CAPTION) == WS_CAPTION)
    SetHostWindowTitle(record->frame, record->title);
}

void qwmReadWmIconName(ManagedWindow* record, WindowRecord* window) {
  Xdealloc(record->iconTitle);
  record->iconTitle = CopyPropertyText(window, kAtomWmIconName);
  // The counterpart of the test in qwmReadWmName: the icon title goes to the frame in the iconic
  // state, with the normal title as fallback.
  if (record->frame && record->wmState == kIconicState)
    SetHostWindowTitle(record->frame, record->iconTitle ? record->iconTitle : record->title);
}

void SetIconFromPixmap(HostWindow* frame, PixmapRecord* pixmap) {
  int width = pixmap->drawable.width, height = pixmap->drawable.height, depth = pixmap->drawable.depth;
  // The upper limit bounds the two buffers below; the larger takes at most about 4 MB at 1024 by
  // 1024.
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024) return;
  size_t rowBytes = static_cast<size_t>(width) * 4 + 4;
  std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(height));
  sysGetPixmapBits(pixmap, width, height, depth, 2, 0xFFFFFFFFu, bits.data());
  // CreateBitmap expects rows padded to 16 bits: a width of 17 gives 2 words, or 4 bytes. Below,
  // any nonzero pixel sets its bit, leftmost pixel in the highest bit, so x = 10 lands in byte 1
  // with mask 0x20.
  size_t monoStride = static_cast<size_t>((width + 15) / 16) * 2;
  std::vector<BYTE> mono(monoStride * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (sysGetPixel(bits.data(), depth, width, x, y)) mono[monoStride * y + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  HBITMAP bitmap = CreateBitmap(width, height, 1, 1, mono.data());
  XSetIcon(frame, width, height, bitmap);
  // The bitmap belongs to this function and is gone once it returns, so nothing may go on using
  // the handle.
  if (bitmap) DeleteObject(bitmap);
}

void qwmReadWmHints(ManagedWindow* record, WindowRecord* window, bool initial) {
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, kAtomWmHints, &count);
  record->hasWmHints = words != nullptr && count >= 1;
  // Clearing first means that words missing from a short property read as 0. At most nine words
  // are copied, whatever length the client chose.
  std::memset(record->wmHints, 0, sizeof record->wmHints);
  if (!record->hasWmHints) return;
  std::memcpy(record->wmHints, words, (count > 9 ? 9 : count) * sizeof(uint32_t));
  enum : uint32_t { kInputHint = 1, kIconPixmapHint = 4, kIconWindowHint = 8 };
  uint32_t flags = record->wmHints[0];
  if ((flags & kIconPixmapHint) && record->frame) {
    auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(record->wmHints[3], kResourcePixmap));
    if (pixmap) {
      SetIconFromPixmap(record->frame, pixmap);
    } else {
      WriteLog("qwm: couldn't find pixmap for icon\n");
    }
  }
  // A later change renews the stored words and the icon pixmap; the input flag and the icon window
  // are settled on the first read.
  if (!initial) return;
  if (flags & kInputHint) {
    if (record->wmHints[1]) record->flags |= kManagedInputHint; else record->flags &= ~kManagedInputHint;
  }
  if (!(flags & kIconWindowHint) || !record->frame) return;
  XID iconId = record->wmHints[4];
  WindowRecord* icon = LookupWindow(iconId);
  // An icon window that is the window itself or is already managed gets no second record; its ID
  // is just noted.
  if (!icon || icon == window || qwmFindManagedWindow(iconId)) {
    if (icon) record->iconWindow = iconId;
    return;
  }
  ManagedWindow* iconRecord = CreateManagedWindow(iconId);
  if (!iconRecord) return;
  iconRecord->iconRecord = 1;
  // The icon record shares the frame of its main window instead of having its own. Its style must
  // be set before qwmReadSizeHints, which derives the minimum size from it.
  iconRecord->frame = record->frame;
  iconRecord->owner = record->window;
  iconRecord->frameStyle = WS_MINIMIZE;
  // A parent that has a parent itself is not the root, so the icon window is moved to be a direct
  // child of the root.
  if (icon->parent && icon->parent->parent) ChangeWindowParent(icon, RootWindowTable[0], 0, 0, ServerClient);
  qwmReadSizeHints(iconRecord, icon, true);
  // Selecting events replaces the server's whole mask on the window, so the present mask is merged
  // in.
  if (SelectWindowEvents(icon, ServerClient,
                         ClientEventMaskOnWindow(icon, ServerClient) | kStructureNotifyMask | kPropertyChangeMask |
                             kColormapChangeMask) != Success)
    WriteLog("qwm: cannot select input mask\n");
  record->iconWindow = iconId;
}

void qwmReadSizeHints(ManagedWindow* record, WindowRecord* window, bool initial) {
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, kAtomWmNormalHints, &count);
  ScreenRecord* screen = window->drawable.screen;
  BuildSizeHints(record, initial, window->drawable.x, window->drawable.y, window->drawable.width,
                 window->drawable.height, words, count, screen->width, screen->height,
                 (DesktopSettings.windowManagementOptions & kWmWindowsLargerThanDisplay) != 0);
}

void qwmReadTransientFor(ManagedWindow* record, WindowRecord* window, bool initial) {
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, kAtomWmTransientFor, &count);
  // The ID is kept even if it does not qualify for the flag, because the modality functions follow
  // transientFor and not the flag.
  record->transientFor = words && count >= 1 ? words[0] : 0;
  if (!initial) return;
  // The flag is set just for an owner that exists, is managed, is not override-redirect and is not
  // the window itself. Style and menu handling depend on it, so this has to be read before the
  // Motif hints and the menu.
  record->flags &= ~kManagedTransient;
  if (!record->transientFor || record->transientFor == record->window) return;
  WindowRecord* owner = LookupWindow(record->transientFor);
  ManagedWindow* ownerRecord = qwmFindManagedWindow(record->transientFor);
  if (!owner || WindowIsOverrideRedirect(owner) || !ownerRecord) return;
  ownerRecord->flags |= kManagedHasTransients;
  record->flags |= kManagedTransient;
}

namespace {
// The protocol flags of a list of atoms; _MOTIF_WM_MESSAGES counts only in WM_PROTOCOLS.
uint32_t ProtocolBits(const uint32_t* words, uint32_t count, bool withMotif) {
  const struct { int atom; uint32_t bit; } kBits[] = {{kAtomWmDeleteWindow, kProtocolDelete},
                                                      {kAtomWmTakeFocus, kProtocolTakeFocus},
                                                      {kAtomWmSaveYourself, kProtocolSaveYourself},
                                                      {kAtomMotifWmMessages, kProtocolMotifMessages}};
  uint32_t bits = 0;
  for (uint32_t i = 0; words && i < count; ++i)
    for (const auto& b : kBits)
      if (words[i] == WindowManagerAtoms[b.atom] && (withMotif || b.bit != kProtocolMotifMessages)) bits |= b.bit;
  return bits;
}
}  // namespace

void qwmReadProtocols(ManagedWindow* record, WindowRecord* window) {
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, WindowManagerAtoms[kAtomWmProtocols], &count);
  record->protocols = ProtocolBits(words, count, true);
  // The bit in protocols must be stored first: qwmReadMotifMessages returns at once without it.
  if (record->protocols & kProtocolMotifMessages) qwmReadMotifMessages(record, window);
}

void qwmReadMotifMessages(ManagedWindow* record, WindowRecord* window) {
  if (!MotifHintsOn() || !(record->protocols & kProtocolMotifMessages)) return;
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, WindowManagerAtoms[kAtomMotifWmMessages], &count);
  record->motifMessages = ProtocolBits(words, count, false);
  if (!record->frame || record->wmState == kWithdrawnState) return;
  HMENU menu = GetSystemMenu(record->frame->window, FALSE);
  const uint32_t bits[3] = {kProtocolDelete, kProtocolTakeFocus, kProtocolSaveYourself};
  for (int i = 0; i < 3 && menu; ++i) {
    // The command numbers run in the same order as the bits: delete 0x401F, take focus 0x4020,
    // save yourself 0x4021.
    UINT command = 0x401F + i;
    UINT state = (record->motifMessages & bits[i]) ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu, command, MF_BYCOMMAND | state);
  }
}

void qwmReadMotifHints(ManagedWindow* record, WindowRecord* window) {
  uint32_t count = 0;
  const uint32_t* words = MotifHintsOn() ? PropertyWords(window, WindowManagerAtoms[kAtomMotifWmHints], &count) : nullptr;
  // The last argument is true just when some other record is the full modal one, so rereading the
  // hints of the modal window itself does not cost it its mode.
  ComputeMotifHints(record, words, count, FullModalWindow != nullptr && FullModalWindow != record);
}

// Changes to windows without a record, and atoms without a branch, are ignored. Except for the
// drag and drop entry, a deleted property takes the same path as a new value, and the reader then
// finds nothing and applies its own handling of absence.
void qwmPropertyChanged(XID id, Atom atom, int state) {
  WindowRecord* window = LookupWindow(id);
  ManagedWindow* record = window ? qwmFindManagedWindow(id) : nullptr;
  if (!record) return;
  if (atom == kAtomWmName) {
    qwmReadWmName(record, window);
  } else if (atom == kAtomWmHints) {
    qwmReadWmHints(record, window, false);
  } else if (atom == kAtomWmNormalHints) {
    qwmReadSizeHints(record, window, false);
  } else if (atom == kAtomWmCommand) {
    qwmReadWmCommand(record, window);
  } else if (atom == kAtomWmIconName) {
    qwmReadWmIconName(record, window);
  } else if (atom == WindowManagerAtoms[kAtomWmProtocols]) {
    qwmReadProtocols(record, window);
  } else if (atom == WindowManagerAtoms[kAtomMotifWmMessages]) {
    qwmReadMotifMessages(record, window);
  } else if (atom == WindowManagerAtoms[kAtomMotifWmMenu]) {
    qwmReadMotifMenu(record, window, false, nullptr);
  } else if (atom == WindowManagerAtoms[kAtomWmColormapWindows]) {
    qwmWmColormapWindows(record, window);
  } else if (atom == WindowManagerAtoms[kAtomSunDragDropInterest] && state == kPropertyNewValue) {
    qwmReadDragDropInterest(record, window);
  }
}

// ---- Menu commands and protocol messages

void SendProtocolMessage(ManagedWindow* record, Atom type, Atom protocol) { SendClientMessage(record->window, type, protocol); }

void SendMotifMessage(ManagedWindow* record, UINT command) {
  Atom atom = command == 0x401F   ? WindowManagerAtoms[kAtomWmDeleteWindow]
              : command == 0x4020 ? WindowManagerAtoms[kAtomWmTakeFocus]
                                  : WindowManagerAtoms[kAtomWmSaveYourself];
  SendClientMessage(record->window, WindowManagerAtoms[kAtomMotifWmMessages], atom);
}

namespace {

// An override-redirect window over the area, mapped and destroyed at once: everything under it is exposed.
void RefreshArea(int x, int y, int width, int height) {
  WindowRecord* root = RootWindowTable[0];
  if (!root || width <= 0 || height <= 0) return;
  XID id = FakeClientID(0);
  uint32_t overrideRedirect = 1;
  int error = 0;
  WindowRecord* cover = CreateChildWindow(id, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                          kInputOutput, kCWOverrideRedirect, &overrideRedirect, 0, ServerClient,
                                          0, &error);
  if (!cover) return;
  if (!AddResource(id, kResourceWindow, cover)) return;
  MapSingleWindow(cover, ServerClient);
  ReleaseResource(id, 0);
}

}  // namespace

void HandleFrameMenuCommand(HostWindow* frame, UINT command) {
  // Leaves commands from SC_MOVE (0xF010) up to Windows. SC_SIZE is 0xF000, lies below that bound,
  // and falls through to the default case without effect.
  if (command >= SC_MOVE) return;
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  WindowRecord* window = record ? LookupWindow(record->window) : nullptr;
  if (!window) return;
  switch (command) {
    case 0x4000:
      ServerBell(0);
      break;
    case 0x4001:
    case 0x4002:
      CirculateChildren(window->parent, command == 0x4001 ? 1 : 0, ServerClient);
      qwmSyncStacking();
      break;
    case 0x4007:
    case 0x4017:
    case 0x4016: {
      // The configure mask has a single bit, so the value list is this one word. Raise puts the
      // window on top; 0x4007 and 0x4017 both put it at the bottom.
      uint32_t mode = command == 0x4016 ? kStackAbove : kStackBelow;
      ConfigureManagedWindow(record->window, kConfigStackMode, &mode);
      break;
    }
    case 0x400C:
    case 0x4013:
      StepColormap(record, command == 0x400C ? 1 : -1);
      break;
    case 0x4018:
      RefreshArea(0, 0, window->parent->drawable.width, window->parent->drawable.height);
      break;
    case 0x4019:
      // Window coordinates name the inside of the border, so the border is added on each side: x
      // 100, width 50 and border 2 give an area from 98 that is 54 wide.
      RefreshArea(window->drawable.x - window->borderWidth, window->drawable.y - window->borderWidth,
                  window->drawable.width + 2 * window->borderWidth, window->drawable.height + 2 * window->borderWidth);
      break;
    case 0x401F:
    case 0x4020:
    case 0x4021:
      SendMotifMessage(record, command);
      break;
    default:
      break;
  }
}

// ---- Modality

bool InModalGroup(ManagedWindow* record) {
  if (!FullModalWindow) return true;
  // Walks up the chain of owners looking for the full modal window. Clients choose these IDs
  // freely and could build a loop, so the walk ends after 64 steps.
  for (int depth = 0; record && depth < 64; ++depth) {
    if (record == FullModalWindow) return true;
    record = record->transientFor ? qwmFindManagedWindow(record->transientFor) : nullptr;
  }
  return false;
}

namespace {
// Returns the last managed owner in the chain, or the record itself if it has none; callers
// compare with the record to detect that. The step limit and the test for self-ownership end
// circular chains.
ManagedWindow* TopOwner(ManagedWindow* record) {
  ManagedWindow* top = record;
  for (int depth = 0; depth < 64 && top->transientFor; ++depth) {
    ManagedWindow* owner = qwmFindManagedWindow(top->transientFor);
    if (!owner || owner == top) break;
    top = owner;
  }
  return top;
}
}  // namespace

void qwmEnterModal(ManagedWindow* record) {
  if (!record->frame || (record->flags & kManagedOverrideRedirect)) return;
  // While a full modal window is active, a window outside its chain of owners starts out disabled,
  // and its own input mode is not put into effect.
  if (!InModalGroup(record)) {
    EnableHostWindow(record->frame, false);
    return;
  }
  if (record->inputMode == 1) {
    ManagedWindow* top = TopOwner(record);
    if (top != record && top->frame) EnableHostWindow(top->frame, false);
  } else if (record->inputMode == 2 && FullModalWindow != record) {
    // Disabling everything covers this frame too, so it has to be enabled again afterwards. The
    // test for FullModalWindow above makes a repeated call do nothing.
    EnableOwnWindows(false);
    EnableHostWindow(record->frame, true);
    FullModalWindow = record;
  }
}

namespace {
void DisableOwnerOfPrimaryModal(ManagedWindow* record, void*) {
  if (record->inputMode != 1 || !(record->flags & kManagedMapped) || record->iconRecord) return;
  ManagedWindow* top = TopOwner(record);
  if (top != record && top->frame) EnableHostWindow(top->frame, false);
}
}  // namespace

void qwmLeaveModal(ManagedWindow* record) {
  if (record->inputMode == 2 && FullModalWindow == record) {
    // Enabling all windows also frees the owners of dialogs that are still modal to them, so the
    // walk afterwards disables those again. FullModalWindow is cleared before it, leaving the
    // shared state settled.
    EnableOwnWindows(true);
    FullModalWindow = nullptr;
    ForEachManagedWindow(DisableOwnerOfPrimaryModal, nullptr);
  } else if (record->inputMode == 1 && !FullModalWindow) {
    ManagedWindow* top = TopOwner(record);
    if (top != record && top->frame) EnableHostWindow(top->frame, true);
  }
}

// ---- Focus and colormaps

namespace {
// Above zero while this code itself moves the focus. SetFocus delivers its focus messages before
// it returns, and without the guard the X side and the Windows side would keep answering each
// other's changes.
int focusGuard = 0;
}

void qwmFocusChange(HostWindow* frame, bool focusIn) {
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  if (!record || record->iconRecord || (record->flags & kManagedOverrideRedirect) || focusGuard) return;
  if (focusIn) {
    FocusedWindow = record->window;
    if (record->protocols & kProtocolTakeFocus) {
      SendProtocolMessage(record, WindowManagerAtoms[kAtomWmProtocols], WindowManagerAtoms[kAtomWmTakeFocus]);
      // A client that takes WM_TAKE_FOCUS but does not set the input hint wants to assign the
      // focus itself, so the message is all it gets.
      if (!(record->flags & kManagedInputHint)) return;
    }
  } else if (FocusedWindow == record->window) {
    FocusedWindow = 0;
  }
  InputDevice* keyboard = CoreKeyboardDevice();
  WindowRecord* window = LookupWindow(record->window);
  if (!keyboard || !keyboard->focus || !ServerClient) return;
  // The X protocol does not allow focus on a window that is not viewable, so a focus-in for one
  // ends here.
  if (focusIn && (!window || !WindowIsRealized(window))) return;
  ++focusGuard;
  constexpr int kRevertToPointerRoot = 1;
  ChangeInputFocus(ServerClient, keyboard, focusIn ? record->window : kFocusNone, kRevertToPointerRoot, 0, false);
  --focusGuard;
}

void WmSetFocus(WindowRecord* window, bool) {
  if (focusGuard) return;
  HostWindow* host = window ? sysWindowHost(window) : nullptr;
  // Skipping the window that already has the focus avoids a needless round of focus messages.
  if (!host || !host->window || host == RootHostWindow || GetFocus() == host->window) return;
  ++focusGuard;
  SetFocus(host->window);
  --focusGuard;
}

// ---- Colormaps

int NextColormapIndex(int current, int step, int count, bool selfListed) {
  // Index -1 stands for the record's own window when the list does not contain it. With three
  // entries, stepping forward then runs 0, 1, 2, -1, 0; from -1 backwards the sum is -2, which
  // wraps to 2. If the own window is listed, -1 is left out and 2 is followed by 0.
  if (step == 0 || count <= 0) return current;
  int index = current + step;
  if (index >= count) return selfListed ? 0 : -1;
  if (index == -1) return selfListed ? count - 1 : -1;
  if (index < -1) return count - 1;
  return index;
}

namespace {

bool ListsWindow(const ManagedWindow* record, XID window, int* at = nullptr) {
  for (int i = 0; i < record->colormapCount; ++i)
    if (record->colormapWindows[i] == window) {
      if (at) *at = i;
      return true;
    }
  return false;
}

// The window whose colormap the record's current index stands for.
XID CurrentColormapWindow(const ManagedWindow* record) {
  int index = record->colormapIndex;
  return index >= 0 && index < record->colormapCount ? record->colormapWindows[index] : record->window;
}

// The record that shows a frame's colormap: the icon window's while the frame shows it.
ManagedWindow* ColormapRecordOfFrame(HostWindow* frame) {
  ManagedWindow* record = ManagedWindowOfFrame(frame);
  if (record && !record->iconRecord && record->iconFrame == frame && record->iconWindow)
    if (ManagedWindow* icon = qwmFindManagedWindow(record->iconWindow)) return icon;
  return record;
}

void InstallColormapOf(ColormapRecord* colormap, bool install) {
  if (!colormap || !colormap->screen) return;
  ScreenRecord* screen = colormap->screen;
  if (install && screen->InstallColormap) screen->InstallColormap(colormap);
  if (!install && screen->UninstallColormap) screen->UninstallColormap(colormap);
}

void InstallIfFocused(ManagedWindow* record) {
  if (record->window != FocusedWindow) return;
  int index = record->colormapIndex;
  InstallColormapOf(qwmColormapOfIndex(record, 0, &index), true);
}

WindowRecord* TopLevelAncestor(WindowRecord* window) {
  while (window && window->parent && window->parent->parent) window = window->parent;
  return window && window->parent ? window : nullptr;
}

}  // namespace

// Step 0 asks for the present entry. index may point at record->colormapIndex itself, as
// StepColormap does to move the record; other callers pass a local copy so that the record stays
// put.
ColormapRecord* qwmColormapOfIndex(ManagedWindow* record, int step, int* index) {
  int current = record->colormapIndex;
  *index = NextColormapIndex(current, step, record->colormapCount, ListsWindow(record, record->window));
  XID id = *index >= 0 && *index < record->colormapCount ? record->colormapWindows[*index] : record->window;
  return ColormapOfWindow(LookupWindow(id));
}

void qwmWmColormapWindows(ManagedWindow* record, WindowRecord* window) {
  // Remembers the window, not the position, because the new list may order its entries
  // differently. This has to happen before the old list is freed.
  XID current = record->colormapIndex >= 0 ? CurrentColormapWindow(record) : 0;
  Xdealloc(record->colormapWindows);
  record->colormapWindows = nullptr;
  record->colormapCount = 0;
  record->colormapIndex = -1;
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, WindowManagerAtoms[kAtomWmColormapWindows], &count);
  uint64_t bytes = static_cast<uint64_t>(count) * sizeof(XID);
  if (words && count > 0 && bytes <= 0x7FFFFFFF) {
    record->colormapWindows = static_cast<XID*>(Xalloc(static_cast<uint32_t>(bytes)));
    // The count is set just when the memory exists; otherwise it stays 0 and the record falls back
    // to its own window's colormap.
    if (record->colormapWindows) record->colormapCount = static_cast<int>(count);
  }
  for (int i = 0; i < record->colormapCount; ++i) {
    XID id = words[i];
    record->colormapWindows[i] = id;
    WindowRecord* listed = LookupWindow(id);
    // An ID with no window behind it stays in the list but gets no events selected, and looking up
    // its colormap later yields null.
    if (!listed) continue;
    uint32_t mask = kColormapChangeMask;
    if (ColormapPolicySetting == 1) mask |= kEnterWindowMask;
    if (IsTopLevelWindow(listed)) mask |= kStructureNotifyMask | kPropertyChangeMask;
    if (SelectWindowEvents(listed, ServerClient, ClientEventMaskOnWindow(listed, ServerClient) | mask) != Success)
      WriteLog("qwmWmColormapWindows: cannot select input mask\n");
  }
  int at = -1;
  // If the earlier window is still listed, the index moves to its new place. If not, the list
  // starts at entry 0 when it names the record's own window, and otherwise -1 selects that window
  // directly.
  if (current && ListsWindow(record, current, &at)) record->colormapIndex = at;
  if (record->colormapIndex == -1 && ListsWindow(record, record->window, &at)) record->colormapIndex = 0;
  InstallIfFocused(record);
}

void qwmInstallColormap(HostWindow* frame, bool install) {
  ManagedWindow* record = ColormapRecordOfFrame(frame);
  if (!record) return;
  int index = record->colormapIndex;
  InstallColormapOf(qwmColormapOfIndex(record, 0, &index), install);
}

void qwmColormapChanged(XID window) {
  ManagedWindow* focused = FocusedWindow ? qwmFindManagedWindow(FocusedWindow) : nullptr;
  // A change matters just for the colormap on show: that of the entry the focused record currently
  // stands at.
  if (focused && CurrentColormapWindow(focused) == window) InstallIfFocused(focused);
}

void qwmColormapFollowsPointer(XID window, int crossingMode) {
  constexpr int kNotifyNormal = 0, kNotifyUngrab = 2;
  // Crossings caused by a grab being set up are left out, so the colormap does not jump while a
  // grab takes the pointer.
  if (ColormapPolicySetting != 1 || (crossingMode != kNotifyNormal && crossingMode != kNotifyUngrab)) return;
  WindowRecord* top = TopLevelAncestor(LookupWindow(window));
  ManagedWindow* record = top ? qwmFindManagedWindow(top->drawable.id) : nullptr;
  int at = -1;
  if (!record || !ListsWindow(record, window, &at)) return;
  record->colormapIndex = at;
  InstallIfFocused(record);
}

// Moves the record's index even if the window found there has no colormap; in that case nothing is
// installed.
void StepColormap(ManagedWindow* record, int step) {
  ColormapRecord* colormap = qwmColormapOfIndex(record, step, &record->colormapIndex);
  InstallColormapOf(colormap, true);
}

// ---- Drop sites of icon windows

void qwmReadDragDropInterest(ManagedWindow* record, WindowRecord* window) {
  WindowRecord* icon = record->iconWindow ? LookupWindow(record->iconWindow) : nullptr;
  if (!icon) return;
  Atom interest = WindowManagerAtoms[kAtomSunDragDropInterest];
  uint32_t count = 0;
  const uint32_t* words = PropertyWords(window, interest, &count);
  // The property starts with a version, which must be 0, and the number of sites. The sites follow
  // from word 2.
  if (!words || count < 2 || words[0] != 0) return;
  enum : uint32_t { kSiteFlagOnIcon = 4, kSiteFlagCopied = 8, kRectangleList = 0, kWindowList = 1 };
  uint64_t at = 2;
  for (uint32_t site = 0; site < words[1]; ++site) {
    // Each site is five words plus its items, checked against the real length before use. One
    // rectangle needs 2 + 5 + 4 = 11 words. The sums are 64-bit, so a huge item count cannot wrap
    // past the check; on a site that does not fit, the walk ends.
    if (at + 5 > count) return;
    uint32_t siteWindow = words[at], siteId = words[at + 1], flags = words[at + 2], areaType = words[at + 3];
    uint64_t items = words[at + 4];
    uint64_t itemWords = areaType == kRectangleList ? 4 : areaType == kWindowList ? 1 : 0;
    if (!itemWords || at + 5 + items * itemWords > count) return;
    at += 5 + items * itemWords;
    if (!(flags & kSiteFlagOnIcon)) continue;
    // The copy placed on the icon window has a single rectangle covering the whole icon, whatever
    // areas the original named. The on-icon flag gives way to the copied flag, so flags of 5
    // become 9.
    uint32_t copy[11] = {0, 1, siteWindow, siteId, (flags & ~kSiteFlagOnIcon) | kSiteFlagCopied, kRectangleList, 1, 0, 0,
                         icon->drawable.width, icon->drawable.height};
    SetWindowProperty(icon, interest, interest, 32, kPropModeReplace, 11, copy);
  }
}
