// The window tree: CreateWindow's checks, attributes, GetWindowAttributes, the tree's order and destruction.
#include <gtest/gtest.h>

#include "events.h"
#include "window_test_fixture.h"

namespace {

class WindowTreeTest : public WindowModelTest {};

// The initialiser list runs its requests from top to bottom, before the loop looks at any reply.
// The failing requests for w can share its id because none of them may create the window; if one
// did, the rows after it would meet an id already in use.
TEST_F(WindowTreeTest, CreateWindowChecksInOrder) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    XID inputOnly = Id(a, 2);
    // A successful CreateWindow sends nothing back, so an empty output means success. This window
    // is also the parent in a later row.
    ASSERT_EQ(CreateWindow(a, inputOnly, Root(), 0, 0, 5, 5, 0, 2).bytes.size(), 0u);
    struct Case {
      const char* what;
      Reply reply;
      int error;
      // Wider than the 32-bit error value, so -1 cannot collide with a real one.
      int64_t value;  // -1: not checked
    } cases[] = {
        {"id of another client", CreateWindow(a, 0x800001, Root(), 0, 0, 5, 5), BadIDChoice, 0x800001},
        {"unknown parent", CreateWindow(a, w, Id(a, 77), 0, 0, 5, 5), BadWindow, Id(a, 77)},
        {"width 0", CreateWindow(a, w, Root(), 0, 0, 0, 5), BadValue, 0},
        {"InputOnly with a border", CreateWindow(a, w, Root(), 0, 0, 5, 5, 1, 2), BadMatch, -1},
        {"InputOnly with a depth", CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 2, 0, {}, 8), BadMatch, -1},
        {"class 3", CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 3), BadValue, 3},
        {"InputOutput under InputOnly", CreateWindow(a, w, inputOnly, 0, 0, 5, 5, 0, 1), BadMatch, -1},
        {"depth 1 without a border", CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 1, 0, {}, 1), BadMatch, -1},
        {"unknown visual", CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 1, 0, {}, 0, 0x1234), BadMatch, -1},
        {"value list short", {CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 1, 0x3, {1}).bytes}, BadLength, -1},
        {"bad gravity", CreateWindow(a, w, Root(), 0, 0, 5, 5, 0, 1, kCWWinGravity, {11}), BadValue, 11},
    };
    for (const Case& c : cases) {
      EXPECT_TRUE(c.reply.IsError(c.error)) << c.what;
      if (c.value >= 0) {
        EXPECT_EQ(c.reply.ErrorValue(), static_cast<uint32_t>(c.value)) << c.what;
      }
    }
    // Even the requests refused because of their value list must leave no resource behind and no
    // child linked under the root.
    EXPECT_EQ(Window(w), nullptr);
    EXPECT_EQ(QueryTree(a, Root()), std::vector<XID>{inputOnly});
  });
}

TEST_F(WindowTreeTest, NewWindowsGoOnTopAndQueryTreeListsBottomFirst) {
  RunScenario([&] {
    RecordScreen();
    FakeConnection* a = ConnectAndSetUp();
    XID parent = Id(a, 1);
    CreateWindow(a, parent, Root(), 10, 20, 100, 100, 2);
    for (uint32_t i = 2; i <= 4; ++i) CreateWindow(a, Id(a, i), parent, 0, 0, 10, 10);
    EXPECT_EQ(QueryTree(a, parent), (std::vector<XID>{Id(a, 2), Id(a, 3), Id(a, 4)}));
    // In the QueryTree answer the root is at byte 8 and the parent at byte 12. The root itself
    // reports parent 0.
    Reply tree = OnWindow(a, 15, Id(a, 3));
    EXPECT_EQ(tree.Card32(8), Root());
    EXPECT_EQ(tree.Card32(12), parent);
    EXPECT_EQ(OnWindow(a, 15, Root()).Card32(12), 0u);
    // The drawable holds root coordinates: parent x 10, plus border 2, plus the child's own 0
    // gives 12, and 20 + 2 + 0 gives 22. GetGeometry below reports the parent's outer corner
    // instead, so its border is not added there.
    WindowRecord* child = Window(Id(a, 2));
    EXPECT_EQ(child->drawable.x, 12);  // the parent's inside starts inside its border
    EXPECT_EQ(child->drawable.y, 22);
    Reply geometry = OnWindow(a, 14, parent);
    // The request passed depth 0, which means the parent's depth, and that is 8 here.
    EXPECT_EQ(geometry.Byte(1), 8);
    EXPECT_EQ(geometry.Card32(8), Root());
    EXPECT_EQ(geometry.Card16(12), 10u);
    EXPECT_EQ(geometry.Card16(14), 20u);
    EXPECT_EQ(geometry.Card16(16), 100u);
    EXPECT_EQ(geometry.Card16(20), 2u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Create %x", static_cast<unsigned>(parent));
    // The first line can be the parent's creation only because recording began before any window
    // was made.
    EXPECT_EQ(screenCalls.at(0), expected);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(screenCalls.at(1).rfind("Position", 0), 0u);
  });
}

TEST_F(WindowTreeTest, EveryAttributeAndTheAttributesReply) {
  // Set before the window is created, so that the first reply shows 2. The value 1 requested later
  // differs from both defaults used here, so the second reply can get it only from the request.
  DefaultBackingStore = 2;
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID w = Id(a, 1);
    ASSERT_EQ(CreateWindow(a, w, Root(), 0, 0, 50, 50).bytes.size(), 0u);
    Reply before = OnWindow(a, 3, w);
    ASSERT_EQ(before.bytes.size(), 44u);
    // The length field counts four-byte units beyond the first 32 bytes: (44 - 32) / 4 = 3.
    EXPECT_EQ(before.Card32(4), 3u);
    EXPECT_EQ(before.Byte(1), 2);  // DefaultBackingStore Always
    EXPECT_EQ(before.Byte(26), 0);  // unmapped
    DefaultBackingStore = 0;
    // Of the 15 attribute bits, the four that carry resource ids are taken out, which leaves 11
    // bits for the 11 values. Values are matched to bits from the lowest up, so their order here
    // must follow the bit order.
    const uint32_t all = 0x7FFF & ~(kCWBackPixmap | kCWBorderPixmap | kCWColormap | kCWCursor);
    std::vector<uint32_t> values = {/*back pixel*/ 7, /*border pixel*/ 9, /*bit gravity*/ 5, /*win gravity*/ 3,
                                    /*backing store*/ 1, /*planes*/ 0xF0, /*pixel*/ 4, /*override*/ 1,
                                    /*save under*/ 1, /*events*/ 0x20000, /*dont propagate*/ 0x4};
    ASSERT_EQ(ChangeAttributes(a, w, all, values).bytes.size(), 0u);
    Reply after = OnWindow(a, 3, w);
    EXPECT_EQ(after.Byte(1), 1);
    EXPECT_EQ(after.Card16(12), 1u);  // InputOutput
    EXPECT_EQ(after.Byte(14), 5);
    EXPECT_EQ(after.Byte(15), 3);
    EXPECT_EQ(after.Card32(16), 0xF0u);
    EXPECT_EQ(after.Card32(20), 4u);
    EXPECT_EQ(after.Byte(24), 1);
    EXPECT_EQ(after.Byte(27), 1);
    EXPECT_EQ(after.Card32(32), 0x20000u);  // all masks
    EXPECT_EQ(after.Card32(36), 0x20000u);  // the asker's
    // The combined mask at byte 32 is the same for every client, but byte 36 depends on who asks,
    // and b has selected nothing.
    EXPECT_EQ(OnWindow(b, 3, w).Card32(36), 0u);
    EXPECT_EQ(after.Card16(40), 0x4u);
    WindowRecord* record = Window(w);
    EXPECT_EQ(record->background.pixel, 7u);
    EXPECT_EQ(record->border.pixel, 9u);
    // The background pixmap: None, ParentRelative, then a bad pixmap stops the walk before the event mask.
    EXPECT_EQ(ChangeAttributes(a, w, kCWBackPixmap, {1}).bytes.size(), 0u);
    EXPECT_EQ(WindowBackgroundState(record), kBackgroundParentRelative);
    Reply bad = ChangeAttributes(a, w, kCWBackPixmap | kCWEventMask, {Id(a, 40), 0});
    EXPECT_TRUE(bad.IsError(BadPixmap));
    EXPECT_EQ(bad.ErrorValue(), Id(a, 40));
    // Had the walk gone on, the 0 in the list would have cleared this mask.
    EXPECT_EQ(record->eventMask, 0x20000u);
    Reply badCursor = ChangeAttributes(a, w, kCWCursor, {Id(a, 41)});
    EXPECT_TRUE(badCursor.IsError(BadCursor));
    Reply badColormap = ChangeAttributes(a, w, kCWColormap, {Id(a, 42)});
    EXPECT_TRUE(badColormap.IsError(BadColor));
    // The first bit above the 15 attributes. The error reports the mask, not the value 0 sent with
    // it.
    Reply badMask = ChangeAttributes(a, w, 0x8000, {0});
    EXPECT_TRUE(badMask.IsError(BadValue));
    EXPECT_EQ(badMask.ErrorValue(), 0x8000u);
    // 3 is out of range for all three: backing store takes 0 to 2, the other two take 0 or 1.
    for (uint32_t mask : {kCWBackingStore, kCWOverrideRedirect, kCWSaveUnder}) {
      Reply r = ChangeAttributes(a, w, mask, {3});
      EXPECT_TRUE(r.IsError(BadValue)) << mask;
      EXPECT_EQ(r.ErrorValue(), 3u);
    }
    // An InputOnly window takes only the input attributes.
    XID input = Id(a, 2);
    CreateWindow(a, input, Root(), 0, 0, 5, 5, 0, 2);
    EXPECT_TRUE(ChangeAttributes(a, input, kCWBackPixel, {1}).IsError(BadMatch));
    EXPECT_EQ(ChangeAttributes(a, input, kCWWinGravity | kCWEventMask, {1, 0}).bytes.size(), 0u);
    EXPECT_EQ(OnWindow(a, 3, input).Card32(28), 0u);  // no colormap
  });
}

// The owners alternate, A, B, A from the top down, so one request has to destroy windows of both
// clients and send each client only the events it selected.
TEST_F(WindowTreeTest, DestructionIsBottomUpWithDestroyNotify) {
  RunScenario([&] {
    RecordScreen();
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID top = Id(a, 1), middle = Id(b, 1), leaf = Id(a, 2);
    CreateWindow(a, top, Root(), 0, 0, 50, 50, 0, 1, kCWEventMask, {kSubstructureNotifyMask | kStructureNotifyMask});
    CreateWindow(b, middle, top, 0, 0, 40, 40, 0, 1, kCWEventMask, {kSubstructureNotifyMask});
    CreateWindow(a, leaf, middle, 0, 0, 30, 30, 0, 1, kCWEventMask, {kStructureNotifyMask});
    OnWindow(a, 8, top);  // MapWindow
    // Request clears only the output of the client it serves. A's output still holds the events
    // from mapping top and has to be emptied by hand.
    a->output.clear();
    b->output.clear();
    screenCalls.clear();
    OnWindow(b, 4, top);  // another client may destroy it
    // Copied now, because the next request made for either client clears its output.
    Reply toA = {a->output}, toB = {b->output};
    // A hears of the leaf (its own StructureNotify), of the middle window (as its parent) and of itself.
    std::vector<uint32_t> aboutA;
    // Byte 8 of a DestroyNotify is the window that was destroyed; byte 4 is the window on which
    // the event was selected.
    for (const Reply& e : toA.Chunks())
      if (e.Byte(0) == kDestroyNotify) aboutA.push_back(e.Card32(8));
    EXPECT_EQ(aboutA, (std::vector<uint32_t>{leaf, middle, top}));
    std::vector<uint32_t> aboutB;
    for (const Reply& e : toB.Chunks())
      if (e.Byte(0) == kDestroyNotify) aboutB.push_back(e.Card32(8));
    // B selected only SubstructureNotify on middle, so it hears of the child but not of middle
    // itself.
    EXPECT_EQ(aboutB, (std::vector<uint32_t>{leaf}));
    EXPECT_EQ(Window(top), nullptr);
    EXPECT_EQ(Window(middle), nullptr);
    EXPECT_EQ(Window(leaf), nullptr);
    EXPECT_EQ(toA.EventCodes().front(), kUnmapNotify);  // unmapped first
    int destroys = 0;
    // The comparison adds 1 for each line that starts with Destroy, and each of the three windows
    // must reach the screen once.
    for (const std::string& call : screenCalls) destroys += call.rfind("Destroy", 0) == 0;
    EXPECT_EQ(destroys, 3);
    // The root stays.
    EXPECT_EQ(OnWindow(a, 4, Root()).bytes.size(), 0u);
    EXPECT_NE(Window(Root()), nullptr);
    // DestroySubwindows and a client that leaves take their windows.
    XID other = Id(a, 3);
    CreateWindow(a, other, Root(), 0, 0, 5, 5);
    CreateWindow(b, Id(b, 2), other, 0, 0, 5, 5);
    // DestroySubwindows removes B's child from A's window but keeps other, which can still be
    // queried and take a new child.
    OnWindow(a, 5, other);
    EXPECT_TRUE(QueryTree(a, other).empty());
    CreateWindow(b, Id(b, 3), other, 0, 0, 5, 5);
    // Only windows of the leaving client go: A's window stays and loses the child that B had
    // placed in it.
    DisconnectClient(b->client);
    EXPECT_TRUE(QueryTree(a, other).empty());
  });
}

TEST_F(WindowTreeTest, SaveSetRequests) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 5, 5);
    // A client may not put its own window in its save set, so A is refused where B succeeds below.
    EXPECT_TRUE(OnWindow(a, 6, w).IsError(BadMatch));
    // The modes are 0 to insert and 1 to delete, so 2 is the first bad value.
    Reply mode = OnWindow(b, 6, w, 2);
    EXPECT_TRUE(mode.IsError(BadValue));
    EXPECT_EQ(mode.ErrorValue(), 2u);
    EXPECT_EQ(OnWindow(b, 6, w, 0).bytes.size(), 0u);
    EXPECT_EQ(b->client->saveSetCount, 1);
    OnWindow(a, 4, w);
    // B asked for nothing here. Destroying the window must take it out of other clients' save sets
    // too, or they would keep an entry for a window that is gone.
    EXPECT_EQ(b->client->saveSetCount, 0);
  });
}

}  // namespace
