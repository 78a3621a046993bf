// Drawing-request tests: GCs whose operation vector records every call, and screen procedures (ClearArea,
// GetImage, SendGraphicsExposures) that record theirs, all into one list of text lines. The recording
// GetImage fills exactly the rows it is asked for, each byte its row's index in the drawable (mod 256).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gc.h"
#include "region.h"
#include "window_test_fixture.h"

class DrawingRequestTest : public WindowModelTest {
 public:
  DrawingRequestTest();
  ~DrawingRequestTest() override;

  // Inside a scenario: the screen's ClearArea, GetImage and SendGraphicsExposures record their calls.
  void RecordScreenProcedures();
  // A GC made by CreateGC whose operations record their calls.
  XID RecordingGC(FakeConnection* c, uint32_t n, XID drawable, uint32_t mask = 0,
                  const std::vector<uint32_t>& values = {});
  // A pixmap made by CreatePixmap; the reply must be empty.
  XID Pixmap(FakeConnection* c, uint32_t n, int width, int height, int depth);
  // A request on a drawable and a GC (bytes 4 and 8) followed by the given 16-bit words.
  static std::vector<uint8_t> OnDrawable(uint8_t major, uint8_t data, XID drawable, XID gc,
                                         const std::vector<uint16_t>& words);

  // What the recording operations and procedures were asked, in order.
  static std::vector<std::string> calls;
  // The region the recording copies answer as not copied: this box, or null when it is empty.
  static RegionBox notCopied;
  // PolyText8 notes "marked" when the GC's font is this one, else "other".
  static FontRecord* markedFont;
};
