// Event delivery: device events up the tree and do-not-propagate, critical events, redirection, the server's
// own client, structure events on parents, and SendEvent with its checks, destinations and propagation.
#include <gtest/gtest.h>

#include <cstring>

#include "connection.h"
#include "core_requests.h"
#include "events.h"
#include "extension.h"
#include "grabs.h"
#include "protocol_bytes.h"
#include "sprite.h"
#include "sundry.h"
#include "window_test_fixture.h"

namespace {

constexpr uint32_t kKeyPressMask = 0x1;
constexpr uint32_t kKeyReleaseMask = 0x2;

// Fixture for the delivery tests: it builds raw 32-byte events, sends them as SendEvent requests
// and sets up a three-level window tree. The ids in top, child and grandchild are 0 until
// BuildTree has run, and they belong to the clients of that one RunScenario.
class EventDeliveryTest : public WindowModelTest {
 public:
  // A key event as input processing builds it: root position and state filled, window fields open.
  static WireEvent KeyEvent(uint8_t code, int rootX, int rootY) {
    // Only the code, the detail byte 38 and the root position at offsets 20 and 22 are set. The
    // zeros left elsewhere let a test see what delivery fills in. Button events share this layout,
    // so the helper also builds those.
    WireEvent e = {};
    e.bytes[0] = code;
    e.bytes[1] = 38;
    StoreCard16(e.bytes + 20, static_cast<uint16_t>(rootX));
    StoreCard16(e.bytes + 22, static_cast<uint16_t>(rootY));
    return e;
  }
  // Builds request 25 with the propagate flag in its data byte. The default 0xFF for propagateByte
  // means the bool decides; another value is sent as it stands, which is how a test gets the
  // invalid flag 2 into the request. The full request is 4 + 4 + 4 + 32 = 44 bytes, or 11 units.
  Reply SendEvent(FakeConnection* c, XID destination, bool propagate, uint32_t mask, const WireEvent& event,
                  uint8_t propagateByte = 0xFF) {
    RequestBuilder b(25, propagateByte == 0xFF ? (propagate ? 1 : 0) : propagateByte, false);
    b.Card32(destination).Card32(mask);
    for (uint8_t byte : event.bytes) b.Card8(byte);
    return Request(c, b.Build());
  }
  static WireEvent ClientMessage(XID window, uint8_t format = 32) {
    WireEvent e = {};
    e.bytes[0] = kClientMessage;
    e.bytes[1] = format;
    StoreCard32(e.bytes + 4, window);
    StoreCard32(e.bytes + 8, 0x1234);
    return e;
  }
  // A top-level window with a child and a grandchild, all of client a.
  void BuildTree(FakeConnection* a) {
    // Each position is relative to the parent, so borders aside child starts at 110,60 and
    // grandchild at 115,65 on the root. The point 130,70 used below lies inside all three.
    top = Id(a, 1);
    child = Id(a, 2);
    grandchild = Id(a, 3);
    CreateWindow(a, top, Root(), 100, 50, 200, 200);
    CreateWindow(a, child, top, 10, 10, 100, 100);
    CreateWindow(a, grandchild, child, 5, 5, 20, 20);
  }
  XID top = 0, child = 0, grandchild = 0;
};

TEST_F(EventDeliveryTest, DeviceEventsPropagateToTheFirstSelectingWindow) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    // Both clients select presses on top, but releases are selected on child too, by b alone. A
    // press therefore climbs two levels from grandchild and a release just one.
    SelectEvents(a, top, kKeyPressMask);
    SelectEvents(b, top, kKeyPressMask | kKeyReleaseMask);
    SelectEvents(b, child, kKeyReleaseMask);
    a->output.clear();
    b->output.clear();

    WireEvent press = KeyEvent(kKeyPress, 130, 70);
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &press, nullptr, nullptr, nullptr, 1), 2);
    Reply toA{a->output};
    ASSERT_EQ(toA.EventCodes(), std::vector<uint8_t>{kKeyPress});
    EXPECT_EQ(toA.Card32(8), Root());
    EXPECT_EQ(toA.Card32(12), top);  // event window
    EXPECT_EQ(toA.Card32(16), child);  // the child on the way up
    // 130 - 100 and 70 - 50, the root position less the origin of top.
    EXPECT_EQ(toA.Card16(24), 30u);  // event position relative to the top window
    EXPECT_EQ(toA.Card16(26), 20u);
    EXPECT_EQ(toA.Byte(30), 1u);
    EXPECT_EQ(Reply{b->output}.EventCodes(), std::vector<uint8_t>{kKeyPress});

    // The first window with a selector ends the walk.
    b->output.clear();
    a->output.clear();
    WireEvent release = KeyEvent(kKeyRelease, 130, 70);
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &release, nullptr, nullptr, nullptr, 1), 1);
    Reply released{b->output};
    ASSERT_EQ(released.EventCodes(), std::vector<uint8_t>{kKeyRelease});
    EXPECT_EQ(released.Card32(12), child);
    EXPECT_EQ(released.Card32(16), grandchild);
    EXPECT_TRUE(a->output.empty());

    // A stop window below the selecting window, or a do-not-propagate mask on the way, keeps it from them.
    press = KeyEvent(kKeyPress, 130, 70);
    // child is the stop window, so the walk ends there and does not get to top, where both clients
    // would take the press.
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &press, nullptr, Window(child), nullptr, 1), 0);
    ChangeAttributes(a, child, kCWDontPropagate, {kKeyPressMask});
    // The deliverableEvents of grandchild lose the bit although the attribute was changed on its
    // parent, so changing one window has to refresh the windows below it.
    EXPECT_EQ(Window(grandchild)->deliverableEvents & kKeyPressMask, 0u);
    a->output.clear();
    b->output.clear();
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &press, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(PropagateDeviceEvent(Window(child), &press, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(a->output.empty());
    EXPECT_TRUE(b->output.empty());
    // Above the window that stops it the event still goes up.
    EXPECT_EQ(PropagateDeviceEvent(Window(top), &press, nullptr, nullptr, nullptr, 1), 2);
  });
}

TEST_F(EventDeliveryTest, AGrabOfAnotherClientStopsTheWalk) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(a, child, kKeyPressMask);
    SelectEvents(b, top, kKeyPressMask);
    a->output.clear();
    b->output.clear();
    GrabRecord grab = {};
    // The owner of a grab is read from the client part of its resource id, so b's idBase alone
    // marks the grab as b's.
    grab.resource = b->client->idBase;
    WireEvent press = KeyEvent(kKeyPress, 0, 0);
    // -1 rather than a count tells the walk that a selecting client was found but the grab belongs
    // to another one. The walk then ends at child, although b selects the press on top.
    EXPECT_EQ(DeliverToWindowClients(Window(child), &press, 1, kKeyPressMask, &grab, 0), -1);
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &press, &grab, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(a->output.empty());
    EXPECT_TRUE(b->output.empty());  // the walk ended below b's window
    // The low bits do not matter: an id in a's range makes the grab a's own, and the selection on
    // child is served.
    grab.resource = a->client->idBase | 5;
    EXPECT_EQ(PropagateDeviceEvent(Window(grandchild), &press, &grab, nullptr, nullptr, 1), 1);
    EXPECT_EQ(Reply{a->output}.EventCodes(), std::vector<uint8_t>{kKeyPress});
  });
}

TEST_F(EventDeliveryTest, KeymapNotifyKeepsItsKeyBits) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    SelectEvents(a, w, kKeymapStateMask);
    a->output.clear();
    WireEvent keymap = {};
    keymap.bytes[0] = kKeymapNotify;
    // KeymapNotify has no sequence number; its key bits start at byte 1. Delivery must leave bytes
    // 2 and 3 alone, where other events get the sequence, so A5 5A comes back as 0x5AA5 read low
    // byte first.
    keymap.bytes[2] = 0xA5;
    keymap.bytes[3] = 0x5A;
    EXPECT_EQ(DeliverToWindowClients(Window(w), &keymap, 1, kKeymapStateMask, nullptr, 0), 1);
    Reply got{a->output};
    ASSERT_EQ(got.EventCodes(), std::vector<uint8_t>{kKeymapNotify});
    EXPECT_EQ(got.Card16(2), 0x5AA5u);
  });
}

TEST_F(EventDeliveryTest, CriticalEventsMarkOutputUrgent) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(a, top, kKeyPressMask | kPropertyChangeMask);
    // UrgentOutput is a global that delivery sets, so it has to be cleared by hand before a later
    // step can be judged.
    UrgentOutput = false;
    WireEvent property = {};
    property.bytes[0] = kPropertyNotify;
    StoreCard32(property.bytes + 4, top);
    DeliverWindowEvents(Window(top), &property, 1, nullptr);
    EXPECT_FALSE(UrgentOutput);
    WireEvent press = KeyEvent(kKeyPress, 0, 0);
    PropagateDeviceEvent(Window(top), &press, nullptr, nullptr, nullptr, 1);
    EXPECT_TRUE(UrgentOutput);
    UrgentOutput = false;
    // The same code sent by a client is not a device event.
    press.bytes[0] = kKeyPress | kSendEventBit;
    DeliverToWindowClients(Window(top), &press, 1, kKeyPressMask, nullptr, 0);
    EXPECT_FALSE(UrgentOutput);
    // EventCodes drops the send-event bit, so the third entry reads as a plain kKeyPress.
    EXPECT_EQ(Reply{a->output}.EventCodes(), (std::vector<uint8_t>{kPropertyNotify, kKeyPress, kKeyPress}));
  });
}

TEST_F(EventDeliveryTest, StructureEventsReachTheWindowAndItsParents) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    FakeConnection* c = ConnectAndSetUp();
    BuildTree(a);
    XID other = Id(a, 9);
    CreateWindow(a, other, Root(), 0, 0, 50, 50);
    SelectEvents(a, child, kStructureNotifyMask);
    SelectEvents(b, top, kSubstructureNotifyMask);
    SelectEvents(c, other, kSubstructureNotifyMask);
    for (FakeConnection* f : {a, b, c}) f->output.clear();

    // ReparentWindow: the child itself, its old parent and its new parent, each with its own event window.
    Request(a, RequestBuilder(7, 0, false).Card32(child).Card32(other).Card16(1).Card16(2).Build());
    Reply toA{a->output}, toB{b->output}, toC{c->output};
    ASSERT_EQ(toA.EventCodes(), std::vector<uint8_t>{kReparentNotify});
    ASSERT_EQ(toB.EventCodes(), std::vector<uint8_t>{kReparentNotify});
    ASSERT_EQ(toC.EventCodes(), std::vector<uint8_t>{kReparentNotify});
    EXPECT_EQ(toA.Card32(4), child);
    EXPECT_EQ(toB.Card32(4), top);
    EXPECT_EQ(toC.Card32(4), other);
    for (const Reply* r : {&toA, &toB, &toC}) EXPECT_EQ(r->Card32(12), other);  // the new parent
  });
}

TEST_F(EventDeliveryTest, RedirectionGoesToTheSelectorUnlessItAsked) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* wm = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    // One client at a time may select redirection on a window, so an empty reply here shows that
    // wm became the manager of the root.
    ASSERT_TRUE(SelectEvents(wm, Root(), kSubstructureRedirectMask).bytes.empty());
    wm->output.clear();
    EXPECT_TRUE(OnWindow(a, 8, w).bytes.empty());  // MapWindow becomes a MapRequest for the manager
    Reply request{wm->output};
    ASSERT_EQ(request.EventCodes(), std::vector<uint8_t>{kMapRequest});
    EXPECT_EQ(request.Card32(8), w);
    EXPECT_FALSE(WindowIsMapped(Window(w)));
    WireEvent event = {};
    event.bytes[0] = kMapRequest;
    // wm is both the selector and the asking client, so the event is not offered and the result is
    // 0. The next call finds no client with the resize mask on the root and gives 2.
    EXPECT_EQ(OfferToRedirectingClient(RootWindowTable[0], &event, 1, kSubstructureRedirectMask, wm->client), 0);
    EXPECT_EQ(OfferToRedirectingClient(RootWindowTable[0], &event, 1, kResizeRedirectMask, a->client), 2);
    // The manager's own MapWindow is not redirected.
    EXPECT_TRUE(OnWindow(wm, 8, w).bytes.empty());
    EXPECT_TRUE(WindowIsMapped(Window(w)));
  });
}

TEST_F(EventDeliveryTest, EventsForTheServersOwnClientGoToNoConnection) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    ASSERT_EQ(SelectWindowEvents(RootWindowTable[0], ServerClient, kSubstructureNotifyMask), Success);
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    EXPECT_TRUE(a->output.empty());
    WireEvent event = {};
    event.bytes[0] = kMapNotify;
    StoreCard32(event.bytes + 8, w);
    EXPECT_EQ(DeliverWindowEvents(Window(w), &event, 1, nullptr), 1);  // counted as delivered
    EXPECT_TRUE(a->output.empty());
  });
}

TEST_F(EventDeliveryTest, SendEventChecksItsArgumentsInOrder) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    WireEvent message = ClientMessage(w);
    WireEvent code1 = message, code35 = message, code64 = message;
    // 1 is below the event codes, which start at 2; 35 is just past the last core one, 34; and 64
    // is the first code given to extensions. The mask 0x2000000 used below is bit 25, one above
    // the highest event mask bit.
    code1.bytes[0] = 1;
    code35.bytes[0] = 35;
    code64.bytes[0] = 64;
    struct Case {
      const char* what;
      // Each request is sent while the array is initialised, from top to bottom, so the loop below
      // only checks stored replies. An error reply leaves the client able to send the next one.
      Reply reply;
      int error;
      // 64 bits wide so that -1, for no value to check, cannot be mistaken for a 32-bit error
      // value such as an XID.
      int64_t value;
    } cases[] = {
        {"length", Request(a, RequestBuilder(25, 0, false).Card32(w).Card32(0).Build()), BadLength, -1},
        {"code 1", SendEvent(a, w, false, 0, code1), BadValue, 1},
        {"code 35", SendEvent(a, w, false, 0, code35), BadValue, 35},
        {"extension code nobody registered", SendEvent(a, w, false, 0, code64), BadValue, 64},
        {"ClientMessage format 7", SendEvent(a, w, false, 0, ClientMessage(w, 7)), BadValue, 7},
        {"mask above the last bit", SendEvent(a, w, false, 0x2000000, message), BadValue, 0x2000000},
        {"unknown window", SendEvent(a, Id(a, 44), false, 0, message), BadWindow, Id(a, 44)},
        {"propagate 2", SendEvent(a, w, false, 0, message, 2), BadValue, 2},
    };
    for (const Case& c : cases) {
      EXPECT_TRUE(c.reply.IsError(c.error)) << c.what;
      if (c.value >= 0) {
        EXPECT_EQ(c.reply.ErrorValue(), static_cast<uint32_t>(c.value)) << c.what;
      }
    }
    // With the mode on, format 0 and mask bit 25 are accepted. It is a global, so it is switched
    // back before the checks.
    BugCompatibilityMode = 1;
    Reply format0 = SendEvent(a, w, false, 0, ClientMessage(w, 0));
    Reply undefinedBits = SendEvent(a, w, false, 0x2000000, message);
    BugCompatibilityMode = 0;
    EXPECT_EQ(format0.EventCodes(), std::vector<uint8_t>{kClientMessage});
    EXPECT_TRUE(undefinedBits.bytes.empty());  // accepted; nobody selected the bit
  });
}

TEST_F(EventDeliveryTest, SendEventWithoutPropagateReachesTheWindowsSelectors) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    // SendEvent matches on the mask in the request, not on the type of the event, so a
    // ClientMessage reaches b through the structure mask.
    SelectEvents(b, w, kStructureNotifyMask);
    b->output.clear();
    WireEvent message = ClientMessage(w);
    Reply toA = SendEvent(b, w, false, 0, message);  // mask 0: the owner only
    EXPECT_TRUE(toA.bytes.empty());
    Reply got{a->output};
    ASSERT_EQ(got.EventCodes(), std::vector<uint8_t>{kClientMessage});
    EXPECT_EQ(got.Byte(0), kClientMessage | kSendEventBit);
    // The sequence number is that of the receiver, a, not of b, which sent the request.
    EXPECT_EQ(got.Card16(2), static_cast<uint16_t>(a->client->sequence));
    EXPECT_EQ(got.Card32(4), w);
    EXPECT_EQ(got.Card32(8), 0x1234u);
    EXPECT_TRUE(b->output.empty());

    a->output.clear();
    SendEvent(b, w, false, kStructureNotifyMask, message);
    EXPECT_TRUE(a->output.empty());  // the owner did not select it
    EXPECT_EQ(Reply{b->output}.EventCodes(), std::vector<uint8_t>{kClientMessage});
  });
}

TEST_F(EventDeliveryTest, SendEventWithPropagateWalksUpUntilSomeoneTakesIt) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    BuildTree(a);
    SelectEvents(b, top, kKeyPressMask);
    b->output.clear();
    WireEvent press = KeyEvent(kKeyPress, 0, 0);
    // Offset 12 is the event window field. A device event climbing to top would have it set to
    // top; the sent one keeps grandchild.
    StoreCard32(press.bytes + 12, grandchild);
    SendEvent(a, grandchild, true, kKeyPressMask, press);
    Reply got{b->output};
    ASSERT_EQ(got.EventCodes(), std::vector<uint8_t>{kKeyPress});
    EXPECT_EQ(got.Byte(0), kKeyPress | kSendEventBit);
    EXPECT_EQ(got.Card32(12), grandchild);  // sent events keep their fields

    // A do-not-propagate mask on the way removes the bit, and an empty mask ends the walk.
    ChangeAttributes(a, child, kCWDontPropagate, {kKeyPressMask});
    b->output.clear();
    SendEvent(a, grandchild, true, kKeyPressMask, press);
    EXPECT_TRUE(b->output.empty());

    // A sent ButtonPress starts no implicit grab and is not urgent output.
    ASSERT_TRUE(SelectEvents(b, grandchild, kButtonPressMask).bytes.empty());
    b->output.clear();
    UrgentOutput = false;
    WireEvent button = KeyEvent(kButtonPress, 0, 0);
    SendEvent(a, grandchild, false, kButtonPressMask, button);
    EXPECT_EQ(Reply{b->output}.EventCodes(), std::vector<uint8_t>{kButtonPress});
    EXPECT_FALSE(UrgentOutput);
  });
}

TEST_F(EventDeliveryTest, SendEventToThePointerWindowAndToTheFocus) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    // The test asks where the pointer is once the server runs and selects there, so it does not
    // depend on which window that is.
    WindowRecord* pointerWindow = SpriteWindow();
    ASSERT_NE(pointerWindow, nullptr);
    ASSERT_TRUE(SelectEvents(a, pointerWindow->drawable.id, kPropertyChangeMask).bytes.empty());
    WireEvent message = ClientMessage(Root());
    for (XID destination : {0u, 1u}) {  // PointerWindow; InputFocus while the focus is PointerRoot
      Reply r = SendEvent(a, destination, false, kPropertyChangeMask, message);
      ASSERT_EQ(r.EventCodes(), std::vector<uint8_t>{kClientMessage}) << destination;
      EXPECT_EQ(r.Byte(0), kClientMessage | kSendEventBit);
    }
  });
}

TEST_F(EventDeliveryTest, ExtensionEventCodesAreSendableOnceRegistered) {
  shell.registerExtensions = [] {
    // Two event codes and no errors. The extension gets 64 and 65, so 65 is its last code and 66
    // is refused below.
    RegisterExtension("EVENTFUL", 2, 0, HandleUnknownRequest, HandleUnknownRequest, [](ExtensionEntry*) {},
                      MinorOpcodeFromRequest);
  };
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    WireEvent event = ClientMessage(w);
    event.bytes[0] = 65;
    // With mask 0 the event goes to the creator of w, which is a, the sender; that is why it shows
    // up in the sender's own reply.
    EXPECT_EQ(SendEvent(a, w, false, 0, event).EventCodes(), std::vector<uint8_t>{65});
    event.bytes[0] = 66;
    EXPECT_TRUE(SendEvent(a, w, false, 0, event).IsError(BadValue));
  });
}

}  // namespace
