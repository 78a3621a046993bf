// Active and passive grabs as scenarios: grab statuses, delivery to the grabbing client, freezing with
// motion compression and AllowEvents, passive button grabs with replay, the matching and subtraction of
// passive grabs, and grabs ending with their windows.
#include <gtest/gtest.h>

#include "grabs.h"
#include "input_test_fixture.h"
#include "sprite.h"
#include "sundry.h"

namespace {

// Drives the grab code with raw X11 requests and simulated input, then checks what each client
// received and which grab the core devices hold. The helpers build one request each and pass it to
// Request, so a test reads as a scenario: connect clients, build the window tree, grab, move or
// press, inspect. State carries over between steps, so a grab, a frozen device or output that was
// not cleared affects what follows. BuildTree has to run before top and child are used, since both
// start as 0.
class GrabsTest : public InputTest {
 public:
  // In root coordinates top covers 100,50 to 299,249 and child 110,60 to 209,159; the pointer
  // positions in the tests rely on these boxes. Child is mapped first, so it becomes viewable only
  // once its parent is mapped too.
  void BuildTree(FakeConnection* a) {
    top = Id(a, 1);
    child = Id(a, 2);
    CreateWindow(a, top, Root(), 100, 50, 200, 200);
    CreateWindow(a, child, top, 10, 10, 100, 100);
    OnWindow(a, 8, child);
    OnWindow(a, 8, top);
  }
  // Mode 1 is asynchronous, mode 0 synchronous, which freezes the device; time 0 means the current
  // time. With ownerEvents 0 the events are reported on the grab window, wherever the pointer is.
  Reply GrabPointer(FakeConnection* c, XID window, uint16_t mask, uint8_t pointerMode = 1, uint8_t keyboardMode = 1,
                    XID confineTo = 0, uint32_t time = 0, uint8_t ownerEvents = 0) {
    return Request(c, RequestBuilder(26, ownerEvents, false)
                          .Card32(window).Card16(mask).Card8(pointerMode).Card8(keyboardMode)
                          .Card32(confineTo).Card32(0).Card32(time).Build());
  }
  Reply GrabKeyboard(FakeConnection* c, XID window, uint8_t pointerMode = 1, uint8_t keyboardMode = 1, uint32_t time = 0) {
    return Request(c, RequestBuilder(31, 0, false).Card32(window).Card32(time).Card8(pointerMode).Card8(keyboardMode)
                          .Card16(0).Build());
  }
  Reply GrabButton(FakeConnection* c, XID window, uint8_t button, uint16_t modifiers, uint16_t mask,
                   uint8_t pointerMode = 1) {
    return Request(c, RequestBuilder(28, 0, false)
                          .Card32(window).Card16(mask).Card8(pointerMode).Card8(1).Card32(0).Card32(0)
                          .Card8(button).Card8(0).Card16(modifiers).Build());
  }
  Reply AllowEvents(FakeConnection* c, uint8_t mode, uint32_t time = 0) {
    return Request(c, RequestBuilder(35, mode, false).Card32(time).Build());
  }
  XID top = 0, child = 0;
};

TEST_F(GrabsTest, PointerGrabStatusesAndDelivery) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(a, child, kMotionBit);
    Motion(120, 70);
    CreateWindow(a, Id(a, 7), top, 0, 0, 5, 5);
    EXPECT_EQ(GrabPointer(b, Id(a, 7), kMotionBit).Byte(1), kGrabNotViewable);
    // The hook is a global function pointer, so the old value is kept and put back after the one
    // call that needs the fake; otherwise the later grabs here would be refused as well.
    bool (*ownCapture)() = InputHooks.isForeignCapture;
    InputHooks.isForeignCapture = [] { return true; };  // another application holds the Windows mouse
    EXPECT_EQ(GrabPointer(b, top, kMotionBit).Byte(1), kAlreadyGrabbed);
    InputHooks.isForeignCapture = ownCapture;
    EXPECT_TRUE(GrabPointer(b, top, 0x8000).IsError(BadValue));
    BugCompatibilityMode = 1;
    EXPECT_EQ(GrabPointer(b, top, 0x8000 | kMotionBit).Byte(1), kGrabSuccess);
    BugCompatibilityMode = 0;
    EXPECT_EQ(GrabPointer(b, top, kMotionBit).Byte(1), kGrabSuccess);  // the same client replaces its grab
    EXPECT_EQ(GrabPointer(a, top, kMotionBit).Byte(1), kAlreadyGrabbed);
    ClearOutputs({a, b});
    Motion(121, 70);
    EXPECT_TRUE(a->output.empty());
    EXPECT_EQ(EventsOf(b), (std::vector<Seen>{{kMotionNotify, 0, top}}));
    b->output.clear();
    Motion(401, 301);  // into another window: the grab still gets the motion
    EXPECT_EQ(EventsOf(b), (std::vector<Seen>{{kMotionNotify, 0, top}}));
    // Time 1 lies before the time of the grab, so this request changes nothing and brings no
    // error; time 0 below means now and releases the grab.
    Reply early = Request(b, RequestBuilder(27, 0, false).Card32(1).Build());  // UngrabPointer before the grab
    EXPECT_TRUE(early.bytes.empty());
    ASSERT_NE(CorePointerGrab(), nullptr);
    Request(b, RequestBuilder(27, 0, false).Card32(0).Build());
    EXPECT_EQ(CorePointerGrab(), nullptr);
    EXPECT_EQ(GrabPointer(a, top, kMotionBit, 1, 1, 0, ServerClock.milliseconds + 100000).Byte(1), kGrabInvalidTime);
  });
}

TEST_F(GrabsTest, SynchronousGrabHoldsMotionAsOneBatchUntilAllowEvents) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    Motion(120, 70);
    // Pointer mode 0 freezes the pointer at once. The three motions below are held and merged into
    // one, so the thaw delivers just the last position, 150,95, found at bytes 20 and 22 of the
    // event.
    ASSERT_EQ(GrabPointer(a, top, kMotionBit, 0).Byte(1), kGrabSuccess);
    EXPECT_TRUE(CorePointerDevice()->sync.frozen);
    a->output.clear();
    Motion(130, 80);
    Motion(140, 90);
    Motion(150, 95);
    EXPECT_TRUE(a->output.empty());
    AllowEvents(a, 2 /* ReplayPointer: no event is held */);
    EXPECT_TRUE(CorePointerDevice()->sync.frozen);
    AllowEvents(a, 0, 1);  // AsyncPointer with a time before the grab: ignored
    EXPECT_TRUE(CorePointerDevice()->sync.frozen);
    AllowEvents(a, 0);
    EXPECT_FALSE(CorePointerDevice()->sync.frozen);
    Reply out{a->output};
    ASSERT_EQ(out.EventCodes(), std::vector<uint8_t>{kMotionNotify});
    EXPECT_EQ(out.Card16(20), 150u);
    EXPECT_EQ(out.Card16(22), 95u);
  });
}

TEST_F(GrabsTest, KeyboardGrabStatusesAndFocusEvents) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(a, top, 0x200000 | kKeyPressBit);
    a->output.clear();
    // Client a selected focus changes on top, so it sees b's grab as a FocusIn there. Mode Grab in
    // byte 8 tells it apart from a real change of focus.
    EXPECT_EQ(GrabKeyboard(b, top).Byte(1), kGrabSuccess);
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusIn, kNotifyNonlinear, top}}));
    EXPECT_EQ(Reply{a->output}.Byte(8), kNotifyGrab);
    EXPECT_EQ(GrabKeyboard(a, top).Byte(1), kAlreadyGrabbed);
    ClearOutputs({a, b});
    Key(kKeyPress, 38);
    EXPECT_TRUE(a->output.empty());
    EXPECT_EQ(EventsOf(b), (std::vector<Seen>{{kKeyPress, 38, top}}));
    a->output.clear();
    Request(b, RequestBuilder(32, 0, false).Card32(0).Build());
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kFocusOut, kNotifyNonlinear, top}}));
    // A client that goes takes its grabs with it.
    EXPECT_EQ(GrabKeyboard(b, top).Byte(1), kGrabSuccess);
    ReleaseClientGrabs(b->client);
    EXPECT_EQ(CoreKeyboardDevice()->grab, nullptr);
  });
}

TEST_F(GrabsTest, PassiveButtonGrabActivatesAndReplayReachesTheWindowBelow) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(a, child, kButtonPressBit | kButtonReleaseBit);
    // Modifiers 0x8000 cover every modifier state, so a's grab with modifiers 0 on the same button
    // and window overlaps and gets BadAccess, while b may repeat its own. The final 0 makes the
    // pointer synchronous, which holds the press for a replay.
    EXPECT_TRUE(GrabButton(b, top, 1, 0x8000, kButtonPressBit | kButtonReleaseBit, 0).bytes.empty());
    EXPECT_TRUE(GrabButton(b, top, 1, 0x8000, kButtonPressBit | kButtonReleaseBit, 0).bytes.empty());  // again
    EXPECT_TRUE(GrabButton(a, top, 1, 0, kButtonPressBit).IsError(BadAccess));
    EXPECT_TRUE(GrabButton(b, top, 2, 0, 0x8000).IsError(BadValue));
    Motion(120, 70);
    ClearOutputs({a, b});
    // The pointer is over child, but passive grabs are searched from the root down, so b's grab on
    // top takes the press before child's selection is considered.
    Button(kButtonPress, 1);
    EXPECT_TRUE(a->output.empty());
    EXPECT_EQ(EventsOf(b), (std::vector<Seen>{{kButtonPress, 1, top}}));
    ASSERT_NE(CorePointerGrab(), nullptr);
    AllowEvents(b, 2);  // ReplayPointer: the press goes on to the child's own selection
    EXPECT_EQ(CorePointerGrab()->window->drawable.id, child);  // the implicit grab of the replayed press
    EXPECT_EQ(EventsOf(a), (std::vector<Seen>{{kButtonPress, 1, child}}));
    Button(kButtonRelease, 1);
    EXPECT_EQ(CorePointerGrab(), nullptr);
  });
}

TEST_F(GrabsTest, SubtractingFromPassiveGrabs) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    // GrabKey (33) carries the key in its body and UngrabKey (34) in the data byte, so the two
    // need different layouts. Key 0 is AnyKey.
    auto key = [&](uint8_t opcode, uint8_t k, uint16_t modifiers) {
      RequestBuilder b(opcode, opcode == 33 ? 0 : k, false);
      b.Card32(top).Card16(modifiers);
      if (opcode == 33) b.Card8(k).Card8(1).Card8(1).Card8(0).Card8(0).Card8(0);
      else b.Card16(0);
      return Request(a, b.Build());
    };
    WindowRecord* w = Window(top);
    // Asks whether a grab left on top still covers exactly this key and modifier state. A window
    // without an optional record has no passive grabs and gives false.
    auto matches = [&](uint8_t k, uint16_t modifiers) {
      GrabRecord pattern = {};
      pattern.device = CoreKeyboardDevice();
      pattern.modifierDevice = CoreKeyboardDevice();
      pattern.type = kKeyPress;
      pattern.window = w;
      pattern.detail.exact = k;
      pattern.modifiers.exact = modifiers;
      for (GrabRecord* g = w->optional ? w->optional->passiveGrabs : nullptr; g; g = g->next)
        if (PassiveGrabsMatch(g, &pattern) && GrabCovers(g, &pattern)) return true;
      return false;
    };
    EXPECT_TRUE(key(33, 0, 4).bytes.empty());  // AnyKey with Control
    // Ungrabbing one key cuts a hole in the AnyKey grab instead of removing it: 38 with Control
    // stops matching, 39 goes on. Modifiers work alike below: key 40 loses state 1 (Shift) but
    // keeps 5 (Shift and Control).
    EXPECT_TRUE(key(34, 38, 4).bytes.empty());
    EXPECT_FALSE(matches(38, 4));
    EXPECT_TRUE(matches(39, 4));
    EXPECT_TRUE(key(33, 40, 0x8000).bytes.empty());  // key 40 with any modifiers
    EXPECT_TRUE(key(34, 40, 1).bytes.empty());
    EXPECT_FALSE(matches(40, 1));
    EXPECT_TRUE(matches(40, 5));
    EXPECT_TRUE(key(33, 7, 0).IsError(BadValue));
    // A key pressed while a button is held carries button bits in its state, outside every modifier mask.
    Motion(150, 200);
    // The pointer is inside top, so both presses of key 40 meet its grabs. The first has state
    // 0x100 from button 1 and activates nothing; the second has state 0 and does.
    Button(kButtonPress, 1);
    Key(kKeyPress, 40);
    EXPECT_EQ(CoreKeyboardDevice()->grab, nullptr);
    Key(kKeyRelease, 40);
    Button(kButtonRelease, 1);
    Key(kKeyPress, 40);
    ASSERT_NE(CoreKeyboardDevice()->grab, nullptr);  // the AnyModifier grab of key 40
    Key(kKeyRelease, 40);
    EXPECT_EQ(CoreKeyboardDevice()->grab, nullptr);
    EXPECT_TRUE(key(34, 0, 0x8000).bytes.empty());  // every grab of this client goes
    EXPECT_FALSE(matches(39, 4));
    EXPECT_FALSE(matches(40, 5));
  });
}

TEST_F(GrabsTest, DestroyingTheConfineToWindowEndsTheGrab) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    Motion(20, 20);
    // The pointer starts at 20,20, outside child, and is pulled to the nearest point inside,
    // 110,60, as soon as the grab begins. The motion to 5,5 is held at the same edge.
    ASSERT_EQ(GrabPointer(a, Root(), kMotionBit, 1, 1, child).Byte(1), kGrabSuccess);
    int x, y;
    ScreenRecord* screen;
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, 110);  // moved into the confining window
    EXPECT_EQ(y, 60);
    Motion(5, 5);
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, 110);
    OnWindow(a, 4, child);
    EXPECT_EQ(CorePointerGrab(), nullptr);
    Motion(5, 5);
    SpriteLogicalPosition(&x, &y, &screen);
    EXPECT_EQ(x, 5);
  });
}

}  // namespace
