// Input processing, focus and the sprite as scenarios: device time, key and button state, the window under
// the pointer with EnterNotify/LeaveNotify, FocusIn/FocusOut details, SetInputFocus rules, revert on
// destroy, QueryPointer and WarpPointer.
#include <gtest/gtest.h>

#include "cursor.h"
#include "fake_screen_procs.h"
#include "input.h"
#include "resource.h"
#include "input_requests.h"
#include "input_test_fixture.h"
#include "sprite.h"

namespace {

// Feeds pointer, key and button input and focus requests to the server, then checks which windows
// get which events, in what order and with what detail. Most scenarios build a nested window tree,
// select events on it and compare the client's output with a list of type, detail and window.
// Pointer position, pressed keys and focus persist through a scenario, so a test places the
// pointer, clears the output and only then takes the step it checks. The cursor scenario reuses
// the tree and looks at the cursor the fake screen shows.
constexpr uint32_t kFocusBit = 0x200000;

class InputProcessingTest : public InputTest {
 public:
  // top (100,50 200x200) > child (10,10 100x100) > grandchild (5,5 20x20), all mapped, of client a.
  void BuildTree(FakeConnection* a) {
    top = Id(a, 1);
    child = Id(a, 2);
    grandchild = Id(a, 3);
    other = Id(a, 4);
    CreateWindow(a, top, Root(), 100, 50, 200, 200);
    CreateWindow(a, child, top, 10, 10, 100, 100);
    CreateWindow(a, grandchild, child, 5, 5, 20, 20);
    CreateWindow(a, other, Root(), 400, 300, 50, 50, 2);
    for (XID w : {grandchild, child, top, other}) OnWindow(a, 8, w);  // MapWindow
  }
  // revertTo travels in the data byte: 0 is None, 1 PointerRoot, 2 Parent. As a focus, 0 is None
  // and 1 is PointerRoot; time 0 stands for the current time.
  Reply SetFocus(FakeConnection* c, XID focus, uint8_t revertTo, uint32_t time = 0) {
    return Request(c, RequestBuilder(42, revertTo, false).Card32(focus).Card32(time).Build());
  }
  Reply GetFocus(FakeConnection* c) { return Request(c, RequestBuilder(43, 0, false).Build()); }
  // Destination 0 makes dstX and dstY an offset from the present position, and source 0 drops the
  // condition that the pointer be inside a source rectangle. The casts put the 16 bits of a
  // negative coordinate on the wire unchanged.
  Reply Warp(FakeConnection* c, XID source, XID destination, int16_t srcX, int16_t srcY, uint16_t srcW, uint16_t srcH,
             int16_t dstX, int16_t dstY) {
    return Request(c, RequestBuilder(41, 0, false)
                          .Card32(source).Card32(destination)
                          .Card16(static_cast<uint16_t>(srcX)).Card16(static_cast<uint16_t>(srcY)).Card16(srcW)
                          .Card16(srcH).Card16(static_cast<uint16_t>(dstX)).Card16(static_cast<uint16_t>(dstY))
                          .Build());
  }
  Reply QueryPointer(FakeConnection* c, XID window) { return Request(c, RequestBuilder(38, 0, false).Card32(window).Build()); }
  XID top = 0, child = 0, grandchild = 0, other = 0;
};

TEST_F(InputProcessingTest, DeviceTimeRestampsRecentEventsAndWrapsOldOnes) {
  RunScenario([&] {
    // A fixed clock makes the limit exact. An event 300000 ms behind it counts as merely late and
    // is restamped to 1000000; one millisecond more counts as a wrapped counter, so the event
    // keeps its time and the clock moves to the next month.
    ServerClock = ServerTime{0, 1000000};
    WireEvent recent = DeviceEvent(kMotionNotify, 0, 10, 10, 1000000 - 300000);
    NoteDeviceTime(&recent);
    EXPECT_EQ(LoadCard32(recent.bytes + 4), 1000000u);
    EXPECT_EQ(ServerClock.months, 0u);
    WireEvent old = DeviceEvent(kMotionNotify, 0, 10, 10, 1000000 - 300001);
    NoteDeviceTime(&old);
    EXPECT_EQ(LoadCard32(old.bytes + 4), 1000000u - 300001);
    EXPECT_EQ(ServerClock.months, 1u);
    EXPECT_EQ(ServerClock.milliseconds, 1000000u - 300001);
    EXPECT_EQ(LastDeviceEventTime.months, 1u);
  });
}

TEST_F(InputProcessingTest, KeysAndButtonsKeepTheirState) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    SelectEvents(a, Root(), kKeyPressBit | kKeyReleaseBit | kButtonPressBit | kButtonReleaseBit);
    a->output.clear();
    Key(kKeyPress, 38);
    Key(kKeyPress, 38);  // a second press of an ordinary key: release, then press
    Key(kKeyPress, 50);
    Key(kKeyPress, 50);  // of a modifier: nothing
    EXPECT_EQ(Reply{a->output}.EventCodes(),
              (std::vector<uint8_t>{kKeyPress, kKeyRelease, kKeyPress, kKeyPress}));
    Reply chunks{a->output};
    // Chunk 3 is the first press of key 50. Its state is still 0 because an event reports the
    // modifiers as they were before it; the press of 37 is the first to show Shift.
    EXPECT_EQ(chunks.Chunks()[3].Card16(28), 0u);  // the state before this key
    a->output.clear();
    Key(kKeyPress, 37);
    EXPECT_EQ(Reply{a->output}.Card16(28), 1u);  // Shift held
    Key(kKeyRelease, 50);
    Key(kKeyRelease, 50);  // not down: dropped
    Key(kKeyRelease, 37);
    Key(kKeyRelease, 38);
    EXPECT_EQ(CoreKeyboardDevice()->key->state, 0u);
    a->output.clear();

    // A button mapped to 0 sends nothing but still counts as down.
    Request(a, RequestBuilder(116, 3, false).Card8(1).Card8(0).Card8(3).Build());
    a->output.clear();
    Button(kButtonPress, 2);
    EXPECT_TRUE(a->output.empty());
    EXPECT_EQ(CorePointerDevice()->button->motionMask, kButtonMotionMask);
    Button(kButtonRelease, 2);
    EXPECT_EQ(CorePointerDevice()->button->motionMask, 0u);
    Button(kButtonPress, 3);
    // 0x400 is the state bit of button 3. Like a key event, its release reports the state before
    // the change, so the bit is still set there.
    EXPECT_EQ(CorePointerDevice()->button->state, 0x400u);
    Button(kButtonRelease, 3);
    // Nothing was cleared since before button 2 was used, so this list also shows that its release
    // sent no event.
    EXPECT_EQ(Reply{a->output}.EventCodes(), (std::vector<uint8_t>{kButtonPress, kButtonRelease}));
    EXPECT_EQ(Reply{a->output}.Chunks()[1].Card16(28), 0x400u);
  });
}

TEST_F(InputProcessingTest, MotionIntoAWindowSendsCrossingEventsThenTheMotion) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    for (XID w : {Root(), top, child, grandchild, other}) SelectEvents(a, w, kEnterBit | kLeaveBit | kMotionBit);
    Motion(5, 5);
    a->output.clear();
    Motion(112, 62);  // root -> child: Leave Inferior on root, Enter Virtual on top, Enter Ancestor on child
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kLeaveNotify, kNotifyInferior, Root()},
                                              {kEnterNotify, kNotifyVirtual, top},
                                              {kEnterNotify, kNotifyAncestor, child},
                                              {kMotionNotify, 0, child}}));
    EXPECT_EQ(Reply{a->output}.Chunks()[1].Card32(16), child);  // the window toward the destination
    a->output.clear();
    Motion(113, 62);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kMotionNotify, 0, child}}));
    a->output.clear();
    // 401,301 lies in the border of other, which counts as part of the window. The root is the
    // common ancestor of both windows and gets no crossing event, although it selected them.
    Motion(401, 301);  // child -> other, across the root: nonlinear
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kLeaveNotify, kNotifyNonlinear, child},
                                              {kLeaveNotify, kNotifyNonlinearVirtual, top},
                                              {kEnterNotify, kNotifyNonlinear, other},
                                              {kMotionNotify, 0, other}}));
    a->output.clear();
    Motion(5, 5);  // other -> root
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kLeaveNotify, kNotifyAncestor, other},
                                              {kEnterNotify, kNotifyInferior, Root()},
                                              {kMotionNotify, 0, Root()}}));
    // KeymapState on the entered window: the key bits follow the EnterNotify.
    SelectEvents(a, other, kEnterBit | kKeymapStateMask);
    // Key 38 goes down before the pointer enters, so the KeymapNotify has a bit to show. This
    // selection on other leaves out motion, so the MotionNotify in the list comes from the root's
    // selection, reached by propagation.
    Key(kKeyPress, 38);
    a->output.clear();
    Motion(420, 320);
    EXPECT_EQ(Reply{a->output}.EventCodes(),
              (std::vector<uint8_t>{kLeaveNotify, kEnterNotify, kKeymapNotify, kMotionNotify}));
    // Byte 0 of a KeymapNotify is the event code and takes the place of keys 0 to 7, so plain
    // indexing works: key 38 is bit 6 of byte 4, value 64.
    EXPECT_EQ(Reply{a->output}.Chunks()[2].Byte(38 / 8), 1 << (38 % 8));
  });
}

TEST_F(InputProcessingTest, WindowEdgesAndQueryPointer) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    // other: at 400,300, 50x50 inside a border of 2: its outer box runs from 400 to 454 (exclusive).
    Motion(453, 351);
    EXPECT_EQ(SpriteWindow()->drawable.id, other);
    Motion(454, 351);
    EXPECT_EQ(SpriteWindow()->drawable.id, Root());
    Motion(112, 62);
    Reply q = QueryPointer(a, top);
    ASSERT_EQ(q.bytes.size(), 32u);
    EXPECT_EQ(q.Byte(1), 1);
    EXPECT_EQ(q.Card32(8), Root());
    // The reply names the direct child of the queried window that holds the pointer. The position
    // relative to top is 112 - 100 = 12 and 62 - 50 = 12.
    EXPECT_EQ(q.Card32(12), child);
    EXPECT_EQ(q.Card16(16), 112u);
    EXPECT_EQ(q.Card16(20), 12u);
    EXPECT_EQ(q.Card16(22), 12u);
    EXPECT_TRUE(QueryPointer(a, Id(a, 9)).IsError(BadWindow));
  });
}

TEST_F(InputProcessingTest, WarpPointer) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    WindowRecord* root = Window(Root());
    Motion(20, 20);
    // With no destination window the move is relative: 20 + 10 gives 30 and 20 - 5 gives 15. With
    // the root as destination the position is absolute and is held to the last pixel of the
    // screen.
    EXPECT_TRUE(Warp(a, 0, 0, 0, 0, 0, 0, 10, -5).bytes.empty());
    int x, y;
    ScreenRecord* screen;
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 15);
    Warp(a, 0, Root(), 0, 0, 0, 0, 30000, 30000);
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, root->drawable.width - 1);
    EXPECT_EQ(y, root->drawable.height - 1);
    // A source rectangle that does not hold the pointer: nothing moves.
    Warp(a, 0, Root(), 0, 0, 0, 0, 112, 62);
    // The source rectangle is relative to top and covers 150,100 to 159,109 on the root. The
    // pointer is at 112,62, outside it, so the warp does nothing and reports no error.
    Warp(a, top, Root(), 50, 50, 10, 10, 5, 5);
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, 112);
    EXPECT_EQ(SpriteWindow()->drawable.id, child);
    EXPECT_TRUE(Warp(a, Id(a, 9), 0, 0, 0, 0, 0, 0, 0).IsError(BadWindow));
  });
}

TEST_F(InputProcessingTest, FocusToAChildAndBackWithDetails) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    for (XID w : {Root(), top, child, grandchild, other}) SelectEvents(a, w, kFocusBit);
    // The pointer stays on the root for the whole test, so the events with detail Pointer do not
    // reach the windows below it.
    Motion(5, 5);
    Reply focus = GetFocus(a);
    a->output.clear();
    EXPECT_EQ(focus.Card32(8), 1u);  // PointerRoot
    EXPECT_EQ(focus.Byte(1), 0);
    a->output.clear();
    SetFocus(a, top, 2);
    // From PointerRoot: FocusOut Pointer on the root (the pointer is on it), FocusOut PointerRoot on the root,
    // FocusIn NonlinearVirtual on the root and Nonlinear on top.
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusOut, kNotifyPointer, Root()},
                                              {kFocusOut, kNotifyPointerRoot, Root()},
                                              {kFocusIn, kNotifyNonlinearVirtual, Root()},
                                              {kFocusIn, kNotifyNonlinear, top}}));
    // Going down the tree, the old focus gets Inferior, the window passed through gets Virtual and
    // the new focus gets Ancestor. The next step leaves for another branch, so the details turn
    // nonlinear, and the root, as common ancestor, gets nothing.
    SetFocus(a, grandchild, 2);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusOut, kNotifyInferior, top},
                                              {kFocusIn, kNotifyVirtual, child},
                                              {kFocusIn, kNotifyAncestor, grandchild}}));
    SetFocus(a, other, 2);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusOut, kNotifyNonlinear, grandchild},
                                              {kFocusOut, kNotifyNonlinearVirtual, child},
                                              {kFocusOut, kNotifyNonlinearVirtual, top},
                                              {kFocusIn, kNotifyNonlinear, other}}));
    // None lies outside the tree, so the focus leaves through the root, which gets a FocusOut and
    // then a FocusIn with detail None.
    SetFocus(a, 0, 0);  // None
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusOut, kNotifyNonlinear, other},
                                              {kFocusOut, kNotifyNonlinearVirtual, Root()},
                                              {kFocusIn, kNotifyDetailNone, Root()}}));
  });
}

TEST_F(InputProcessingTest, SetInputFocusRules) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    Reply bad = SetFocus(a, top, 3);
    ASSERT_TRUE(bad.IsError(BadValue));
    EXPECT_EQ(bad.ErrorValue(), 3u);
    EXPECT_TRUE(SetFocus(a, Id(a, 9), 0).IsError(BadWindow));
    CreateWindow(a, Id(a, 8), top, 0, 0, 5, 5);
    EXPECT_TRUE(SetFocus(a, Id(a, 8), 0).IsError(BadMatch));  // not mapped
    uint32_t now = ServerClock.milliseconds;
    // This call sets the time of the last focus change. The two later requests, one too old and
    // one in the future, are dropped without an error, and the focus and its revert value stay as
    // set here.
    SetFocus(a, top, 1, now);
    EXPECT_TRUE(SetFocus(a, child, 1, now - 10).bytes.empty());  // older than the last change
    EXPECT_TRUE(SetFocus(a, child, 1, now + 100000).bytes.empty());  // later than now
    EXPECT_EQ(GetFocus(a).Card32(8), top);
    EXPECT_EQ(GetFocus(a).Byte(1), 1);
  });
}

TEST_F(InputProcessingTest, DestroyedFocusRevertsToTheNearestViewableAncestor) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    SetFocus(a, grandchild, 2);
    // Unmapping child hides grandchild as well, so revert to Parent skips both and ends at top.
    // The revert value then becomes None, which is why the test sets PointerRoot afresh before
    // destroying top.
    OnWindow(a, 10, child);  // UnmapWindow: the focus goes to top
    EXPECT_EQ(GetFocus(a).Card32(8), top);
    EXPECT_EQ(GetFocus(a).Byte(1), 0);
    SetFocus(a, top, 1);
    OnWindow(a, 4, top);  // DestroyWindow with revert PointerRoot
    EXPECT_EQ(GetFocus(a).Card32(8), 1u);
  });
}

TEST_F(InputProcessingTest, KeysGoToTheFocusOrUnderThePointerInsideIt) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    for (XID w : {top, child, other}) SelectEvents(a, w, kKeyPressBit);
    // With the focus on top, a key goes to the window under the pointer if that lies inside top,
    // and otherwise to top itself. Other selected key presses too but gets none, and with focus
    // None the key is discarded.
    SetFocus(a, top, 0);
    Motion(112, 62);
    a->output.clear();
    Key(kKeyPress, 38);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kKeyPress, 38, child}}));
    Motion(420, 320);  // in other, outside the focus
    a->output.clear();
    Key(kKeyPress, 39);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kKeyPress, 39, top}}));
    SetFocus(a, 0, 0);
    a->output.clear();
    Key(kKeyPress, 40);
    EXPECT_TRUE(a->output.empty());
  });
}

}  // namespace

namespace {

class SpriteCursorTest : public InputProcessingTest {
 public:
  // A 16 x 16 cursor made from a depth-1 pixmap.
  XID MakeCursor(FakeConnection* c, uint32_t n) {
    XID pixmap = Id(c, 100 + n), cursor = Id(c, 200 + n);
    Request(c, RequestBuilder(53, 1, false).Card32(pixmap).Card32(Root()).Card16(16).Card16(16).Build());
    RequestBuilder b(93, 0, false);
    b.Card32(cursor).Card32(pixmap).Card32(0);
    for (int i = 0; i < 6; ++i) b.Card16(0);
    b.Card16(static_cast<uint16_t>(n)).Card16(1);
    Request(c, b.Build());
    return cursor;
  }
  static CursorRecord* Cursor(XID id) { return static_cast<CursorRecord*>(LookupResourceByType(id, kResourceCursor)); }
};

TEST_F(SpriteCursorTest, TheWindowUnderThePointerOrTheGrabChoosesTheCursor) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    XID arrow = MakeCursor(a, 1), hand = MakeCursor(a, 2);
    ASSERT_NE(Cursor(arrow), nullptr);
    Motion(112, 62);  // in child, which has no cursor of its own
    // The pointer does not move here: a window without a cursor shows its parent's, and a changed
    // attribute takes effect at once. Giving child its own cursor then overrides the one from top.
    ChangeAttributes(a, top, kCWCursor, {arrow});
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(arrow));
    ChangeAttributes(a, child, kCWCursor, {hand});
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(hand));
    Motion(150, 200);  // in top only
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(arrow));
    // A grab's cursor stays while the pointer crosses windows.
    Request(a, RequestBuilder(26, 0, false).Card32(top).Card16(0).Card8(1).Card8(1).Card32(0).Card32(hand).Card32(0).Build());
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(hand));
    Motion(5, 5);
    Motion(112, 62);
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(hand));
    Request(a, RequestBuilder(27, 0, false).Card32(0).Build());
    // A cursor freed while shown stays alive until the sprite lets it go.
    CursorRecord* shown = Cursor(hand);
    Request(a, RequestBuilder(95, 0, false).Card32(hand).Build());  // FreeCursor
    EXPECT_EQ(FakeScreen.shownCursor, shown);
    Motion(150, 200);
    EXPECT_EQ(FakeScreen.shownCursor, Cursor(arrow));
  });
}

TEST_F(InputProcessingTest, MotionHintSendsOneEventUntilTheClientAsks) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    // With the hint bit, the first motion sends one event marked Hint and the following ones send
    // nothing. QueryPointer from the client arms it again, so the motion to 153,200 is reported.
    SelectEvents(a, top, kMotionBit | kPointerMotionHintMask);
    Motion(150, 200);  // into top
    Motion(151, 200);
    Motion(152, 200);
    Reply hinted{a->output};
    ASSERT_EQ(hinted.EventCodes(), std::vector<uint8_t>{kMotionNotify});
    EXPECT_EQ(hinted.Byte(1), 1);  // Hint
    QueryPointer(a, top);
    a->output.clear();
    Motion(153, 200);
    EXPECT_EQ(Reply{a->output}.EventCodes(), std::vector<uint8_t>{kMotionNotify});
  });
}

}  // namespace
