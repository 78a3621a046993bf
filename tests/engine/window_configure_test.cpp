// Window configuration: ConfigureWindow with its errors and redirection, gravity, stacking, circulation,
// reparenting, mapping with MapRequest and visibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "events.h"
#include "window_test_fixture.h"

namespace {

class WindowConfigureTest : public WindowModelTest {};

// Returns, in the order of arrival, the id found at byte at of each event with this code. The
// default of 8 is where the window stands when the event window comes first, at byte 4.
std::vector<uint32_t> WindowsOf(const Reply& r, uint8_t code, size_t at = 8) {
  std::vector<uint32_t> ids;
  for (const Reply& e : r.Chunks())
    if (e.Byte(0) == code) ids.push_back(e.Card32(at));
  return ids;
}

TEST_F(WindowConfigureTest, ConfigureErrors) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1), sibling = Id(a, 2), child = Id(a, 3), input = Id(a, 4);
    CreateWindow(a, w, Root(), 0, 0, 10, 10);
    CreateWindow(a, sibling, Root(), 0, 0, 10, 10);
    CreateWindow(a, child, w, 0, 0, 5, 5);
    CreateWindow(a, input, Root(), 0, 0, 5, 5, 0, 2);
    // The requests run while the array is being filled, in the order of the rows, so all replies
    // exist before the first check. Since each request is meant to fail, no row changes the
    // windows for the next.
    struct Case {
      const char* what;
      Reply reply;
      int error;
      // -1 means that the error value is not checked. The type is wider than 32 bits, so -1 cannot
      // be mistaken for an id or a value from the request.
      int64_t value;
    } cases[] = {
        {"sibling without stack mode", Configure(a, w, kConfigSibling, {sibling}), BadMatch, -1},
        {"stack mode 5", Configure(a, w, kConfigStackMode, {5}), BadValue, 5},
        {"width 0", Configure(a, w, kConfigWidth, {0}), BadValue, 0},
        {"unknown sibling", Configure(a, w, kConfigSibling | kConfigStackMode, {Id(a, 60), 0}), BadWindow, Id(a, 60)},
        {"sibling of another parent", Configure(a, w, kConfigSibling | kConfigStackMode, {child, 0}), BadMatch, -1},
        {"itself as sibling", Configure(a, w, kConfigSibling | kConfigStackMode, {w, 0}), BadMatch, -1},
        {"InputOnly border", Configure(a, input, kConfigBorderWidth, {1}), BadMatch, -1},
        {"unknown bit", Configure(a, w, 0x80, {1}), BadValue, 0x80},
        {"values missing", Configure(a, w, kConfigX | kConfigY, {1}), BadLength, -1},
    };
    for (const Case& c : cases) {
      EXPECT_TRUE(c.reply.IsError(c.error)) << c.what;
      if (c.value >= 0) {
        EXPECT_EQ(c.reply.ErrorValue(), static_cast<uint32_t>(c.value)) << c.what;
      }
    }
    // The root is neither moved nor answered with an error; the request simply has no effect.
    EXPECT_EQ(Configure(a, Root(), kConfigX, {5}).bytes.size(), 0u);  // the root changes nothing
    EXPECT_EQ(RootWindowTable[0]->drawable.x, 0);
  });
}

TEST_F(WindowConfigureTest, MoveResizeAndConfigureNotify) {
  RunScenario([&] {
    RecordScreen();
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 5, 5, 20, 20, 1, 1, kCWEventMask, {kStructureNotifyMask});
    OnWindow(a, 8, w);
    // Drops the calls made by creating and mapping the window, so that a Clip call found below
    // comes from the configuration.
    screenCalls.clear();
    // The values follow the order of the mask bits: x 30, y 40, width 50, border width 3. The
    // height is not given and stays 20.
    Reply moved = Configure(a, w, kConfigX | kConfigY | kConfigWidth | kConfigBorderWidth, {30, 40, 50, 3});
    ASSERT_EQ(moved.EventCodes(), std::vector<uint8_t>{kConfigureNotify});
    EXPECT_EQ(moved.Card32(4), w);
    EXPECT_EQ(moved.Card16(16), 30u);
    EXPECT_EQ(moved.Card16(18), 40u);
    EXPECT_EQ(moved.Card16(20), 50u);
    EXPECT_EQ(moved.Card16(22), 20u);
    EXPECT_EQ(moved.Card16(24), 3u);
    WindowRecord* record = Window(w);
    // The drawable starts inside the border: 30 + 3 = 33.
    EXPECT_EQ(record->drawable.x, 33);
    EXPECT_EQ(record->drawable.y, 43);
    const RegionBox* outer = RegionBounds(&record->borderSize);
    EXPECT_EQ(outer->x1, 30);
    // The outer width is 50 + 2 * 3 = 56, so the box runs from 30 to 86.
    EXPECT_EQ(outer->x2, 86);
    bool clipped = false;
    // rfind with position 0 only tests for a prefix.
    for (const std::string& call : screenCalls) clipped |= call.rfind("Clip", 0) == 0;
    EXPECT_TRUE(clipped);
    // Nothing changes: no event.
    EXPECT_EQ(Configure(a, w, kConfigX, {30}).bytes.size(), 0u);
  });
}

TEST_F(WindowConfigureTest, RedirectionToTheManagingClient) {
  RunScenario([&] {
    FakeConnection* manager = ConnectAndSetUp();
    FakeConnection* app = ConnectAndSetUp();
    XID frame = Id(manager, 1), w = Id(app, 1);
    // The manager selects redirection on the frame, so it applies to map and configure requests
    // that other clients make for the frame's children.
    CreateWindow(manager, frame, Root(), 0, 0, 200, 200, 0, 1, kCWEventMask, {kSubstructureRedirectMask | kSubstructureNotifyMask});
    OnWindow(manager, 8, frame);
    CreateWindow(app, w, frame, 10, 10, 50, 50, 0, 1, kCWEventMask, {kStructureNotifyMask});
    // Removes what the manager has received so far, such as the news of the new child, so that the
    // next check sees only the map request.
    manager->output.clear();
    EXPECT_EQ(OnWindow(app, 8, w).bytes.size(), 0u);
    Reply mapRequest = {manager->output};
    ASSERT_EQ(mapRequest.EventCodes(), std::vector<uint8_t>{kMapRequest});
    EXPECT_EQ(mapRequest.Card32(4), frame);
    EXPECT_EQ(mapRequest.Card32(8), w);
    EXPECT_FALSE(WindowIsMapped(Window(w)));
    // The manager's own map goes through, and both hear of it.
    app->output.clear();
    // The same request from the client that selected the redirection is carried out instead of
    // being sent back to it.
    Reply mapped = OnWindow(manager, 8, w);
    EXPECT_EQ(WindowsOf(mapped, kMapNotify), std::vector<uint32_t>{w});
    EXPECT_EQ(WindowsOf({app->output}, kMapNotify), std::vector<uint32_t>{w});
    EXPECT_TRUE(WindowIsViewable(Window(w)));

    manager->output.clear();
    Reply asked = Configure(app, w, kConfigX | kConfigWidth, {70, 90});
    EXPECT_EQ(asked.bytes.size(), 0u);
    Reply configureRequest = {manager->output};
    ASSERT_EQ(configureRequest.EventCodes(), std::vector<uint8_t>{kConfigureRequest});
    EXPECT_EQ(configureRequest.Card32(8), w);
    EXPECT_EQ(configureRequest.Card16(16), 70u);
    EXPECT_EQ(configureRequest.Card16(18), 10u);  // not given: the current value
    EXPECT_EQ(configureRequest.Card16(20), 90u);
    // The mask tells the manager which values were asked for; the others are filled in from the
    // window's present state.
    EXPECT_EQ(configureRequest.Card16(26), kConfigX | kConfigWidth);
    // Until the manager acts on the event, the window keeps its size.
    EXPECT_EQ(Window(w)->drawable.width, 50);

    // Override-redirect windows are not redirected.
    XID menu = Id(app, 2);
    CreateWindow(app, menu, frame, 0, 0, 10, 10, 0, 1, kCWOverrideRedirect, {1});
    manager->output.clear();
    OnWindow(app, 8, menu);
    // The manager hears of the menu only through its notify selection, after the window has been
    // mapped.
    EXPECT_EQ(WindowsOf({manager->output}, kMapNotify), std::vector<uint32_t>{menu});
    EXPECT_TRUE(WindowIsMapped(Window(menu)));
  });
}

TEST_F(WindowConfigureTest, ResizeRequestGoesToTheRedirectingClient) {
  RunScenario([&] {
    FakeConnection* owner = ConnectAndSetUp();
    FakeConnection* other = ConnectAndSetUp();
    XID w = Id(owner, 1);
    // Unlike the substructure redirection, this one is selected on the window itself.
    CreateWindow(owner, w, Root(), 0, 0, 20, 20, 0, 1, kCWEventMask, {kResizeRedirectMask});
    owner->output.clear();
    EXPECT_EQ(Configure(other, w, kConfigX | kConfigWidth, {7, 60}).bytes.size(), 0u);
    Reply resize = {owner->output};
    ASSERT_EQ(resize.EventCodes(), std::vector<uint8_t>{kResizeRequest});
    EXPECT_EQ(resize.Card32(4), w);
    // The event carries the requested width and, as the height was not given, the current 20.
    EXPECT_EQ(resize.Card16(8), 60u);
    EXPECT_EQ(resize.Card16(10), 20u);
    // The size change is dropped; the move is done.
    EXPECT_EQ(Window(w)->drawable.width, 20);
    EXPECT_EQ(Window(w)->drawable.x, 7);
    // The owner itself resizes.
    Configure(owner, w, kConfigWidth, {60});
    EXPECT_EQ(Window(w)->drawable.width, 60);
  });
}

TEST_F(WindowConfigureTest, WindowGravityMovesOrUnmapsChildren) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID parent = Id(a, 1), east = Id(a, 2), gone = Id(a, 3), centre = Id(a, 4);
    CreateWindow(a, parent, Root(), 0, 0, 100, 100);
    // Gravity 3 keeps the distance to the right edge: the parent grows by 10 in width, so x goes
    // from 50 to 60 and y stays 10.
    CreateWindow(a, east, parent, 50, 10, 10, 10, 0, 1, kCWWinGravity | kCWEventMask, {3, kStructureNotifyMask});
    // Gravity 0 unmaps the child when its parent is resized.
    CreateWindow(a, gone, parent, 0, 0, 10, 10, 0, 1, kCWWinGravity | kCWEventMask, {0, kStructureNotifyMask});
    CreateWindow(a, centre, parent, 40, 40, 10, 10, 0, 1, kCWWinGravity, {5});
    OnWindow(a, 8, parent);
    OnWindow(a, 9, parent);  // MapSubwindows
    Reply r = Configure(a, parent, kConfigWidth | kConfigHeight, {110, 105});
    std::vector<uint32_t> gravity = WindowsOf(r, kGravityNotify);
    // The centred child moves as well but selected no events, so only one window is reported.
    EXPECT_EQ(gravity, std::vector<uint32_t>{east});
    for (const Reply& e : r.Chunks())
      if (e.Byte(0) == kGravityNotify) {
        // The event gives the position inside the parent. It equals the drawable's position
        // checked below because the parent lies at 0,0.
        EXPECT_EQ(e.Card16(12), 60u);
        EXPECT_EQ(e.Card16(14), 10u);
      }
    Reply unmap = r;
    EXPECT_EQ(WindowsOf(unmap, kUnmapNotify), std::vector<uint32_t>{gone});
    for (const Reply& e : r.Chunks())
      if (e.Byte(0) == kUnmapNotify) {
        EXPECT_EQ(e.Byte(12), 1);  // from configure
      }
    EXPECT_FALSE(WindowIsMapped(Window(gone)));
    EXPECT_EQ(Window(east)->drawable.x, 60);
    EXPECT_EQ(Window(centre)->drawable.x, 45);  // +10 / 2
    EXPECT_EQ(Window(centre)->drawable.y, 42);  // +5 / 2, toward zero
  });
}

// What the window tree hands the backing store when a window's size or shape changes (how far the bit
// gravity moves the contents, the old clip unless they are dropped, the old place), and that the hidden part
// it answers is reported with the window's own exposures. Moves leave it to the clip recomputation.
TEST_F(WindowConfigureTest, BackingStoreFollowsTheBitGravityOfResizes) {
  RunScenario([&] {
    RecordScreen();
    ScreenRecord* s = OutputInfo.screens[0];
    // Stands in for the backing store: it records its arguments and answers with a box of 4 by 3
    // at the window's present corner. The lambda captures nothing and reaches the running test
    // through active.
    s->ShiftSavedAreas = [](WindowRecord* w, int dx, int dy, BoxRegion* oldClip, int oldX, int oldY) -> BoxRegion* {
      char text[96];
      std::snprintf(text, sizeof text, "Shift %d %d %s %d %d", dx, dy, oldClip ? "clip" : "none", oldX, oldY);
      active->screenCalls.push_back(text);
      RegionBox box = {w->drawable.x, w->drawable.y, w->drawable.x + 4, w->drawable.y + 3};
      return NewRegion(&box, 1);
    };
    s->ExposeWindowRegion = [](WindowRecord*, BoxRegion*, BoxRegion* other) {
      // Exposures without a second region leave no Report line, so ordinary ones do not disturb
      // the comparison.
      if (!other) return;
      const RegionBox& b = other->extents;
      char text[96];
      std::snprintf(text, sizeof text, "Report %d %d %d %d", int{b.x1}, int{b.y1}, int{b.x2}, int{b.y2});
      active->screenCalls.push_back(text);
    };
    static char backing;  // the backing store's record; only its presence matters here
    FakeConnection* a = ConnectAndSetUp();
    // Each row starts from a window of 40 by 30 at 10,20. Growing to 50 by 40 shifts SouthEast by
    // the full 10,10. Shrinking to 30 by 24 shifts Center by half of -10,-6, that is -5,-3. Static
    // contents keep their place on the screen, so moving the window to 5,15 shifts them by 5,5
    // inside it. Forget drops the old clip.
    struct Case {
      const char* what;
      // attribute is the backing store value: 1 is WhenMapped, which needs a mapped window to have
      // any effect here, and 2 is Always.
      uint32_t bitGravity, attribute;
      bool mapped;
      uint16_t mask;
      std::vector<uint32_t> values;
      std::vector<std::string> calls;  // the Shift and Report calls, in order
    };
    const uint16_t size = kConfigWidth | kConfigHeight;
    const Case cases[] = {
        {"Forget", 0, 2, true, size, {50, 40}, {"Shift 0 0 none 10 20", "Report 10 20 14 23"}},
        {"NorthWest", 1, 1, true, size, {50, 40}, {"Shift 0 0 clip 10 20", "Report 10 20 14 23"}},
        {"SouthEast", 9, 1, true, size, {50, 40}, {"Shift 10 10 clip 10 20", "Report 10 20 14 23"}},
        {"Center, shrunk", 5, 1, true, size, {30, 24}, {"Shift -5 -3 clip 10 20", "Report 10 20 14 23"}},
        {"Static, moved and grown", 10, 1, true, kConfigX | kConfigY | size, {5, 15, 50, 40},
         {"Shift 5 5 clip 10 20", "Report 5 15 9 18"}},
        {"moved only", 1, 2, true, kConfigX, {30}, {}},
        {"WhenMapped, not mapped", 1, 1, false, size, {50, 40}, {}},
        {"Always, not mapped", 1, 2, false, size, {50, 40}, {"Shift 0 0 clip 10 20", "Report 10 20 14 23"}},
    };
    uint32_t n = 1;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // Every case takes a fresh id, and the shaped window after the loop continues the same
      // count.
      XID w = Id(a, n++);
      CreateWindow(a, w, Root(), 10, 20, 40, 30, 0, 1, kCWBitGravity | kCWBackingStore, {k.bitGravity, k.attribute});
      if (k.mapped) OnWindow(a, 8, w);
      // Attached only after mapping, so that creating and mapping the window run without a backing
      // store.
      Window(w)->backStorage = reinterpret_cast<BackingStoreWindow*>(&backing);
      screenCalls.clear();
      Configure(a, w, k.mask, k.values);
      std::vector<std::string> calls;
      // The recorder also notes other calls, such as Clip; only the two kinds under test are kept,
      // in their order.
      for (const std::string& call : screenCalls)
        if (call.rfind("Shift", 0) == 0 || call.rfind("Report", 0) == 0) calls.push_back(call);
      EXPECT_EQ(calls, k.calls);
      // The pointer leads to a single char and not to a real record, so it is taken away before
      // the window is destroyed.
      Window(w)->backStorage = nullptr;
      OnWindow(a, 4, w);  // DestroyWindow
    }
    // A new shape changes what is hidden in place.
    XID shaped = Id(a, n++);
    CreateWindow(a, shaped, Root(), 10, 20, 40, 30, 0, 1, kCWBackingStore, {1});
    OnWindow(a, 8, shaped);
    Window(shaped)->backStorage = reinterpret_cast<BackingStoreWindow*>(&backing);
    screenCalls.clear();
    // Called directly, without a request. The window's size and place are unchanged, so the shift
    // is 0 0 and the old clip is passed along.
    SetWindowShape(Window(shaped));
    std::vector<std::string> expected = {"Shift 0 0 clip 10 20", "Report 10 20 14 23"};
    std::vector<std::string> calls;
    for (const std::string& call : screenCalls)
      if (call.rfind("Shift", 0) == 0 || call.rfind("Report", 0) == 0) calls.push_back(call);
    EXPECT_EQ(calls, expected);
    Window(shaped)->backStorage = nullptr;
  });
}

TEST_F(WindowConfigureTest, StackingAndCirculation) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID p = Id(a, 1), low = Id(a, 2), mid = Id(a, 3), high = Id(a, 4), apart = Id(a, 5);
    // The first three children overlap in steps of 20 pixels, so each of them covers or is covered
    // by the others. apart, at 150,150, touches none of them. The cases below depend on this
    // layout.
    CreateWindow(a, p, Root(), 0, 0, 200, 200, 0, 1, kCWEventMask, {kSubstructureNotifyMask});
    CreateWindow(a, low, p, 0, 0, 50, 50);
    CreateWindow(a, mid, p, 20, 20, 50, 50);
    CreateWindow(a, high, p, 40, 40, 50, 50);
    CreateWindow(a, apart, p, 150, 150, 10, 10);
    OnWindow(a, 8, p);
    OnWindow(a, 9, p);
    // QueryTree lists the children from the bottom to the top, so a new window is last.
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{low, mid, high, apart}));
    Configure(a, low, kConfigStackMode, {0});  // Above, no sibling: top
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{mid, high, apart, low}));
    Configure(a, low, kConfigSibling | kConfigStackMode, {mid, 1});  // Below mid: bottom
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{low, mid, high, apart}));
    // TopIf: apart is covered by nobody, so it stays; mid is covered by high, so it rises.
    Configure(a, apart, kConfigStackMode, {2});
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{low, mid, high, apart}));
    Configure(a, mid, kConfigStackMode, {2});
    // mid goes above everything, including apart, which it does not overlap.
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{low, high, apart, mid}));
    // BottomIf on a window that covers nobody changes nothing.
    Configure(a, apart, kConfigStackMode, {3});
    EXPECT_EQ(QueryTree(a, p), (std::vector<XID>{low, high, apart, mid}));
    // TopIf on an unmapped window changes nothing.
    OnWindow(a, 10, low);
    Configure(a, low, kConfigStackMode, {2});
    EXPECT_EQ(QueryTree(a, p).front(), low);
    // Mapped again because the circulation below needs low to be covered by its siblings.
    OnWindow(a, 8, low);

    // RaiseLowest takes the lowest covered child to the top; LowerHighest the highest covering one down.
    Reply raised = Request(a, RequestBuilder(13, 0, false).Card32(p).Build());
    EXPECT_EQ(WindowsOf(raised, kCirculateNotify), std::vector<uint32_t>{low});
    // The order is low, high, apart, mid. low is the lowest child that another one covers, so it
    // moves to the end.
    EXPECT_EQ(QueryTree(a, p).back(), low);
    Request(a, RequestBuilder(13, 1, false).Card32(p).Build());
    // low now lies over high and mid, which makes it the highest child that covers another, so it
    // goes back to the bottom.
    EXPECT_EQ(QueryTree(a, p).front(), low);
    Reply bad = Request(a, RequestBuilder(13, 2, false).Card32(p).Build());
    EXPECT_TRUE(bad.IsError(BadValue));
    EXPECT_EQ(bad.ErrorValue(), 2u);
  });
}

TEST_F(WindowConfigureTest, ReparentWindow) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID one = Id(a, 1), two = Id(a, 2), w = Id(a, 3), inner = Id(a, 4);
    CreateWindow(a, one, Root(), 0, 0, 100, 100, 0, 1, kCWEventMask, {kSubstructureNotifyMask});
    CreateWindow(a, two, Root(), 100, 0, 100, 100, 0, 1, kCWEventMask, {kSubstructureNotifyMask});
    CreateWindow(a, w, one, 5, 5, 20, 20, 0, 1, kCWEventMask, {kStructureNotifyMask});
    CreateWindow(a, inner, w, 0, 0, 5, 5);
    OnWindow(a, 8, one);
    OnWindow(a, 8, w);
    // inner is a child of w, so this would put w inside its own subtree. The next request, with w
    // as its own parent, is refused for the same reason.
    EXPECT_TRUE(Request(a, RequestBuilder(7, 0, false).Card32(w).Card32(inner).Card16(0).Card16(0).Build()).IsError(BadMatch));
    EXPECT_TRUE(Request(a, RequestBuilder(7, 0, false).Card32(w).Card32(w).Card16(0).Card16(0).Build()).IsError(BadMatch));
    Reply r = Request(a, RequestBuilder(7, 0, false).Card32(w).Card32(two).Card16(7).Card16(8).Build());
    // To the window, the old parent and the new parent, each with its own event window.
    std::vector<uint32_t> eventWindows;
    for (const Reply& e : r.Chunks())
      if (e.Byte(0) == kReparentNotify) {
        eventWindows.push_back(e.Card32(4));
        EXPECT_EQ(e.Card32(12), two);
        EXPECT_EQ(e.Card16(16), 7u);
      }
    // The window selects structure events and both parents substructure events, so the client gets
    // three copies, and byte 4 tells them apart.
    EXPECT_EQ(eventWindows, (std::vector<uint32_t>{w, one, two}));
    // A mapped window is unmapped before it changes parents and mapped again afterwards, which is
    // why it still counts as mapped below.
    EXPECT_EQ(WindowsOf(r, kUnmapNotify).size(), 2u);  // to the window and its old parent
    EXPECT_EQ(QueryTree(a, two), std::vector<XID>{w});
    EXPECT_TRUE(QueryTree(a, one).empty());
    // The new parent starts at 100, and 100 + 7 = 107. inner lies at 0 within w and moves along
    // with it.
    EXPECT_EQ(Window(w)->drawable.x, 107);
    EXPECT_EQ(Window(inner)->drawable.x, 107);
    EXPECT_TRUE(WindowIsMapped(Window(w)));
    EXPECT_FALSE(WindowIsRealized(Window(w)));  // two is not mapped
  });
}

TEST_F(WindowConfigureTest, MappingRealizesAndVisibilityFollows) {
  RunScenario([&] {
    RecordScreen();
    FakeConnection* a = ConnectAndSetUp();
    XID parent = Id(a, 1), child = Id(a, 2);
    CreateWindow(a, parent, Root(), 0, 0, 100, 100);
    CreateWindow(a, child, parent, 0, 0, 10, 10, 0, 1, kCWEventMask, {kVisibilityChangeMask | kStructureNotifyMask});
    // The child is mapped first, while its parent is not, so it gets the mapped state without
    // becoming visible.
    OnWindow(a, 8, child);
    EXPECT_TRUE(WindowIsMapped(Window(child)));
    EXPECT_FALSE(WindowIsRealized(Window(child)));  // the parent is not mapped
    // Byte 26 of the GetWindowAttributes reply is the map state: 1 here, and 2 once the parent is
    // mapped.
    EXPECT_EQ(OnWindow(a, 3, child).Byte(26), 1);  // unviewable
    screenCalls.clear();
    OnWindow(a, 8, parent);
    EXPECT_TRUE(WindowIsViewable(Window(child)));
    EXPECT_EQ(OnWindow(a, 3, child).Byte(26), 2);
    char clip[48];
    // The expected line names the root, the parent of the window being mapped, and not the window
    // itself.
    std::snprintf(clip, sizeof clip, "Clip %x %d", static_cast<unsigned>(Root()), kClipChangeMap);
    EXPECT_NE(std::find(screenCalls.begin(), screenCalls.end(), clip), screenCalls.end());
    // The clip-tree code reports visibility changes through NotifyVisibility.
    a->output.clear();
    WindowRecord* record = Window(child);
    // Clears the old visibility bits before setting state 1, since the field shares flags with
    // other bits that must stay.
    record->flags = (record->flags & ~kWindowVisibilityMask) | (1u << kWindowVisibilityShift);
    NotifyVisibility(record);
    Reply visibility = {a->output};
    ASSERT_EQ(visibility.EventCodes(), std::vector<uint8_t>{kVisibilityNotify});
    EXPECT_EQ(visibility.Card32(4), child);
    EXPECT_EQ(visibility.Byte(8), 1);
    // Unmapping the parent unrealizes the child: not viewable, clips emptied.
    OnWindow(a, 10, parent);
    // Unmapping the parent sets the child's visibility to 3 and takes away its realized state,
    // though the child itself was not unmapped.
    EXPECT_EQ(WindowVisibility(record), 3u);
    EXPECT_FALSE(WindowIsRealized(record));
    EXPECT_FALSE(RegionHasBoxes(&record->clipList));
    // The parent is mapped again first, so the next request acts on a child that is viewable.
    OnWindow(a, 8, parent);
    Reply unmapped = OnWindow(a, 11, parent);  // UnmapSubwindows
    EXPECT_EQ(WindowsOf(unmapped, kUnmapNotify), std::vector<uint32_t>{child});
    EXPECT_FALSE(WindowIsMapped(record));
  });
}

}  // namespace
