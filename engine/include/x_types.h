// Basic values of the X model shared by every layer: resource ids, protocol error codes, server time.
#pragma once
#include <cstdint>

using XID = uint32_t;

// X11 error codes; request handlers and internal operations return one of these (0 = success).
enum XErrorCode : int {
  Success = 0,
  BadRequest = 1,
  BadValue = 2,
  BadWindow = 3,
  BadPixmap = 4,
  BadAtom = 5,
  BadCursor = 6,
  BadFont = 7,
  BadMatch = 8,
  BadDrawable = 9,
  BadAccess = 10,
  BadAlloc = 11,
  BadColor = 12,
  BadGC = 13,
  BadIDChoice = 14,
  BadName = 15,
  BadLength = 16,
  BadImplementation = 17,
};

// X time: months count how often the 32-bit millisecond clock has wrapped.
struct ServerTime {
  uint32_t months;
  uint32_t milliseconds;
};

struct ClientRecord;
struct ConnectionRecord;
struct ScreenRecord;
struct DrawableHeader;
struct WindowRecord;
struct PixmapRecord;
struct GCRecord;
struct FontRecord;
struct CursorRecord;
struct ColormapRecord;
struct GlyphMetrics;
