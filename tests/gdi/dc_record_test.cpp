// Device-context records on real device contexts: their starting state, the ring, setters that reach GDI
// only for new values (seen in an enhanced metafile's records), and box regions turned into GDI regions.
#include <gtest/gtest.h>

#include "dc_record.h"
#include "gdi_fixture.h"

namespace {

// Compares what device-context records claim with what GDI itself reports. State, ring and region
// tests query live memory contexts, while the setter test draws into an enhanced metafile, because
// there each call that reaches GDI leaves a record to count. CountRecords walks the closed
// metafile and passes a Counter through the callback's LPARAM to CountRecord. The records and the
// shared regions are process-wide, so each test frees what it makes.
struct Counter {
  DWORD type;
  int count;
};

int CALLBACK CountRecord(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
  auto* c = reinterpret_cast<Counter*>(data);
  if (record->iType == c->type) ++c->count;
  // Zero would end the enumeration at this record.
  return 1;
}

int CountRecords(HENHMETAFILE metafile, DWORD type) {
  Counter counter{type, 0};
  // No device context is needed, since the callback only looks at the record types and plays
  // nothing.
  EnumEnhMetaFile(nullptr, metafile, CountRecord, &counter, nullptr);
  return counter.count;
}

TEST(DcRecords, NewRecordStartsWithTheDocumentedState) {
  DcRecord* dc = NewMemoryDcRecord();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetBkMode(dc->hdc), OPAQUE);
  EXPECT_EQ(GetROP2(dc->hdc), R2_COPYPEN);
  EXPECT_EQ(GetPolyFillMode(dc->hdc), WINDING);
  EXPECT_EQ(GetTextColor(dc->hdc), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(GetBkColor(dc->hdc), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(GetCurrentObject(dc->hdc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(dc->clipRegion, SharedGdi.NoClipRegion);
  EXPECT_NE(dc->defaultBitmap, nullptr);
  FreeMemoryDcRecord(dc);
}

TEST(DcRecords, RingKeepsItsHeadAndVisitsNewestAfterIt) {
  DcRecord* before = FirstDcRecord();
  DcRecord* a = NewMemoryDcRecord();
  DcRecord* b = NewMemoryDcRecord();
  // Other code in the process may already hold records, so both cases are covered. With an empty
  // ring, a becomes the head; otherwise the head stays and each new record goes straight after it,
  // giving before, b, a.
  if (!before) {
    EXPECT_EQ(FirstDcRecord(), a);
    EXPECT_EQ(NextDcRecord(a), b);
    FreeMemoryDcRecord(a);
    EXPECT_EQ(FirstDcRecord(), b);  // the successor of a freed head becomes the head
    FreeMemoryDcRecord(b);
    EXPECT_EQ(FirstDcRecord(), nullptr);
  } else {
    EXPECT_EQ(NextDcRecord(before), b);
    EXPECT_EQ(NextDcRecord(b), a);
    FreeMemoryDcRecord(a);
    FreeMemoryDcRecord(b);
    EXPECT_EQ(FirstDcRecord(), before);
  }
}

TEST(DcRecords, SettersSkipValuesAlreadyInForce) {
  HDC metafileDc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  DcRecord* dc = NewDcRecord(metafileDc);
  ASSERT_NE(dc, nullptr);
  sysSetBkMode(dc, OPAQUE);
  sysSetROP2(dc, R2_XORPEN);
  sysSetROP2(dc, R2_XORPEN);
  sysSetPolyFillMode(dc, WINDING);
  sysSetBkColor(dc, 0x123456);
  sysSetBkColor(dc, 0x123456);
  // The origin starts at (0, 0), so only the first move to (4, 0) should be recorded.
  sysSetViewportOrg(dc, 0, 0);
  sysSetViewportOrg(dc, 4, 0);
  sysSetViewportOrg(dc, 4, 0);
  FreeDcRecord(dc);
  // Closing ends the metafile's context and yields the handle to count from, so the record is
  // freed first.
  HENHMETAFILE metafile = CloseEnhMetaFile(metafileDc);
  // One record each from the record's creation, and one for each real change.
  EXPECT_EQ(CountRecords(metafile, EMR_SETBKMODE), 1);
  // One from creation and one for the first R2_XORPEN; the repeat adds none.
  EXPECT_EQ(CountRecords(metafile, EMR_SETROP2), 2);
  EXPECT_EQ(CountRecords(metafile, EMR_SETPOLYFILLMODE), 1);
  EXPECT_EQ(CountRecords(metafile, EMR_SETBKCOLOR), 2);
  EXPECT_EQ(CountRecords(metafile, EMR_SETVIEWPORTORGEX), 1);
  DeleteEnhMetaFile(metafile);
}

TEST(DcRecords, BoxesBecomeOneGdiRegion) {
  DcRecord* dc = NewMemoryDcRecord();
  RegionBox one{1, 2, 5, 6};
  HRGN single = sysRegionToGdi(dc, &one, 1);
  RECT box;
  EXPECT_EQ(GetRgnBox(single, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.bottom, 6);
  // Two boxes share the band y 0 to 2 with a gap from x 4 to 10, above a full-width box. Point (6,
  // 1) is therefore outside and (6, 4) inside.
  RegionBox three[3] = {{0, 0, 4, 2}, {10, 0, 12, 2}, {0, 2, 12, 5}};
  HRGN many = sysRegionToGdi(dc, three, 3);
  EXPECT_TRUE(PtInRegion(many, 11, 1));
  EXPECT_FALSE(PtInRegion(many, 6, 1));
  EXPECT_TRUE(PtInRegion(many, 6, 4));
  // Right and bottom edges are exclusive, so x = 12 is already outside.
  EXPECT_FALSE(PtInRegion(many, 12, 4));
  sysDeleteRegion(single);
  sysDeleteRegion(many);
  sysDeleteRegion(SharedGdi.NoClipRegion);  // the shared regions are never deleted
  EXPECT_NE(GetRgnBox(SharedGdi.NoClipRegion, &box), 0);
  FreeMemoryDcRecord(dc);
}

}  // namespace
