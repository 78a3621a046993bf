/*
 * Gives tests two ways to look at GDI output: the pixels it leaves and the calls it was given.
 * Canvas draws into a bitmap whose memory is directly readable, and flushes GDI before touching
 * that memory. CallRecorder hands out a metafile context, then closes it and plays the records
 * through CollectCall, which turns the drawing ones into RecordedCall entries. Both own their GDI
 * objects and release them in their destructors.
 */
#include "gdi_canvas.h"

#include <cstring>

// COLORREF keeps red in the lowest byte, so 0x00003399 becomes 0x00993300.
COLORREF ToColorRef(uint32_t pixel) { return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

Canvas::Canvas(int width, int height, uint32_t background) : width_(width), height_(height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc_ = CreateCompatibleDC(nullptr);
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bits_ = static_cast<uint32_t*>(bits);
  // The original bitmap, brush and pen are kept because the destructor must select them again
  // before it can delete the canvas's own.
  oldBitmap_ = static_cast<HBITMAP>(SelectObject(dc_, bitmap_));
  oldBrush_ = GetCurrentObject(dc_, OBJ_BRUSH);
  oldPen_ = GetCurrentObject(dc_, OBJ_PEN);
  // Needs bits_ and both sizes to be set already.
  Fill(background);
}

Canvas::~Canvas() {
  SelectObject(dc_, oldBrush_);
  SelectObject(dc_, oldPen_);
  SelectObject(dc_, oldBitmap_);
  if (brush_) DeleteObject(brush_);
  if (pen_) DeleteObject(pen_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

uint32_t Canvas::At(int x, int y) const {
  // GDI may still hold batched drawing calls; without the flush the memory could show an older
  // picture. Coordinates aren't checked, so callers must stay within the bitmap.
  GdiFlush();
  return bits_[y * width_ + x] & 0x00FFFFFF;
}

void Canvas::Set(int x, int y, uint32_t pixel) {
  GdiFlush();
  bits_[y * width_ + x] = pixel;
}

void Canvas::Fill(uint32_t pixel) {
  GdiFlush();
  for (int i = 0; i < width_ * height_; ++i) bits_[i] = pixel;
}

std::vector<uint32_t> Canvas::Pixels() const {
  GdiFlush();
  std::vector<uint32_t> pixels(bits_, bits_ + width_ * height_);
  for (uint32_t& p : pixels) p &= 0x00FFFFFF;
  return pixels;
}

void Canvas::UseBrush(uint32_t pixel) {
  HBRUSH brush = CreateSolidBrush(ToColorRef(pixel));
  // The new brush replaces the old one in the context first, as a selected object must not be
  // deleted.
  SelectObject(dc_, brush);
  if (brush_) DeleteObject(brush_);
  brush_ = brush;
}

void Canvas::UsePen(uint32_t pixel) {
  // Width 0 gives a pen one pixel wide under any mapping.
  HPEN pen = CreatePen(PS_SOLID, 0, ToColorRef(pixel));
  SelectObject(dc_, pen);
  if (pen_) DeleteObject(pen_);
  pen_ = pen;
}

CallRecorder::CallRecorder() {
  dc_ = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  brush_ = CreateSolidBrush(RGB(1, 2, 3));
  SelectObject(dc_, brush_);
}

CallRecorder::~CallRecorder() {
  // Closes the recording if no test did, so the brush is no longer selected when it is deleted.
  Calls();
  DeleteObject(brush_);
}

namespace {

int CALLBACK CollectCall(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM context) {
  auto* calls = reinterpret_cast<std::vector<RecordedCall>*>(context);
  switch (record->iType) {
    case EMR_BITBLT: {
      const auto* blit = reinterpret_cast<const EMRBITBLT*>(record);
      // A blit without a source bitmap, such as a pattern fill, records no bitmap header.
      bool sourced = blit->cbBmiSrc != 0;
      calls->push_back({RecordedCall::kBlit, int(blit->xDest), int(blit->yDest), int(blit->cxDest),
                        int(blit->cyDest), blit->dwRop, sourced ? int(blit->xSrc) : -1,
                        sourced ? int(blit->ySrc) : -1, {}});
      break;
    }
    // GDI may store a polyline with 16-bit or 32-bit coordinates; both forms end up as the same
    // kind of entry.
    case EMR_POLYLINE16: {
      const auto* line = reinterpret_cast<const EMRPOLYLINE16*>(record);
      RecordedCall call{RecordedCall::kPolyline, 0, 0, 0, 0, 0, -1, -1, {}};
      for (DWORD i = 0; i < line->cpts; ++i) call.points.push_back({line->apts[i].x, line->apts[i].y});
      calls->push_back(call);
      break;
    }
    case EMR_POLYLINE: {
      const auto* line = reinterpret_cast<const EMRPOLYLINE*>(record);
      RecordedCall call{RecordedCall::kPolyline, 0, 0, 0, 0, 0, -1, -1, {}};
      for (DWORD i = 0; i < line->cptl; ++i) call.points.push_back({line->aptl[i].x, line->aptl[i].y});
      calls->push_back(call);
      break;
    }
    case EMR_SETPIXELV: {
      const auto* pixel = reinterpret_cast<const EMRSETPIXELV*>(record);
      calls->push_back({RecordedCall::kSetPixel, 0, 0, 0, 0, 0, -1, -1,
                        {{pixel->ptlPixel.x, pixel->ptlPixel.y}}});
      break;
    }
    default:
      break;
  }
  // A nonzero result keeps the enumeration going past skipped records too.
  return 1;
}

}  // namespace

std::vector<RecordedCall> CallRecorder::Calls() {
  if (!ended_) {
    // Closing the metafile ends the life of dc(), so drawing must be finished by now. Later calls
    // return the stored list.
    ended_ = true;
    HENHMETAFILE file = CloseEnhMetaFile(dc_);
    EnumEnhMetaFile(nullptr, file, CollectCall, &calls_, nullptr);
    DeleteEnhMetaFile(file);
  }
  return calls_;
}
