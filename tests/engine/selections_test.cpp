// Selections: owners and their times, SelectionClear, ConvertSelection, and owners that go away.
#include <gtest/gtest.h>

#include "atoms.h"
#include "dispatch.h"
#include "events.h"
#include "selections.h"
#include "window_test_fixture.h"

namespace {

// Drives the selection requests 22, 23 and 24 through fake client connections and checks who owns
// a selection, which events go out and which errors come back. The static builders only encode
// bytes, and each test makes its own clients and windows inside RunScenario. What a request brings
// its own sender is read from the returned Reply, while an event sent to the other client is read
// from that connection's output. That output therefore has to be cleared before the request and
// copied before the same connection is used again.
constexpr Atom kSecondary = 2, kString = 31, kTarget = 31, kProperty = 39;

class SelectionsTest : public WindowModelTest {
 public:
  static std::vector<uint8_t> SetOwner(XID window, Atom selection, uint32_t time) {
    return RequestBuilder(22, 0, false).Card32(window).Card32(selection).Card32(time).Build();
  }
  // GetSelectionOwner carries one 32-bit value, so OnWindow can pass the atom where it otherwise
  // passes a window. The owner is at byte 8 of the reply.
  Reply Owner(FakeConnection* c, Atom selection) { return OnWindow(c, 23, selection); }
  static std::vector<uint8_t> Convert(XID requestor, Atom selection, Atom target, Atom property, uint32_t time) {
    return RequestBuilder(24, 0, false).Card32(requestor).Card32(selection).Card32(target).Card32(property).Card32(time).Build();
  }
};

TEST_F(SelectionsTest, OwnersTimesAndSelectionClear) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID wa = Id(a, 1), wb = Id(b, 1);
    CreateWindow(a, wa, Root(), 0, 0, 10, 10);
    CreateWindow(b, wb, Root(), 0, 0, 10, 10);
    now += 1000;
    // Time 0 is CurrentTime, so the change is stamped with the server's clock.
    EXPECT_EQ(Request(a, SetOwner(wa, kSecondary, 0)).bytes.size(), 0u);
    // Lies 500 ms before the clock as read just after a took the selection, which makes it older
    // than that change.
    uint32_t t0 = ServerClock.milliseconds - 500;
    EXPECT_EQ(Owner(b, kSecondary).Card32(8), wa);
    // Older than the last change: ignored without an error.
    EXPECT_EQ(Request(b, SetOwner(wb, kSecondary, t0)).bytes.size(), 0u);
    EXPECT_EQ(Owner(b, kSecondary).Card32(8), wa);
    // A time in the future: ignored.
    Request(b, SetOwner(wb, kSecondary, ServerClock.milliseconds + 100000));
    EXPECT_EQ(Owner(b, kSecondary).Card32(8), wa);

    a->output.clear();
    Request(b, SetOwner(wb, kSecondary, 0));
    // Copied before Owner sends a request on a, because its reply comes out of the same
    // connection.
    Reply clear = {a->output};
    EXPECT_EQ(Owner(a, kSecondary).Card32(8), wb);
    ASSERT_EQ(clear.EventCodes(), std::vector<uint8_t>{kSelectionClear});
    EXPECT_EQ(clear.Byte(0), kSelectionClear);
    EXPECT_EQ(clear.Card32(8), wa);
    EXPECT_EQ(clear.Card32(12), kSecondary);
    // The owner giving the selection up itself is told as well.
    Reply none = Request(b, SetOwner(0, kSecondary, 0));
    // The request has no reply of its own, so the event is all that b receives.
    ASSERT_EQ(none.EventCodes(), std::vector<uint8_t>{kSelectionClear});
    EXPECT_EQ(none.Card32(8), wb);
    EXPECT_EQ(Owner(a, kSecondary).Card32(8), 0u);

    // No window was made with this id.
    Reply badWindow = Request(a, SetOwner(Id(a, 50), kSecondary, 0));
    EXPECT_TRUE(badWindow.IsError(BadWindow));
    Reply badAtom = Request(a, SetOwner(wa, 4000, 0));
    EXPECT_TRUE(badAtom.IsError(BadAtom));
    EXPECT_EQ(badAtom.ErrorValue(), 4000u);
    EXPECT_TRUE(Owner(a, 0).IsError(BadAtom));
    // One of the three values is left out, so the request is a unit short.
    EXPECT_TRUE(Request(a, RequestBuilder(22, 0, false).Card32(wa).Card32(2).Build()).IsError(BadLength));
  });
}

TEST_F(SelectionsTest, ConvertSelectionWithAndWithoutOwner) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID wa = Id(a, 1), wb = Id(b, 1);
    CreateWindow(a, wa, Root(), 0, 0, 10, 10);
    CreateWindow(b, wb, Root(), 0, 0, 10, 10);
    // Without an owner the server answers the requestor itself: time, selection and target are
    // echoed and the property is None.
    Reply unowned = Request(b, Convert(wb, kSecondary, kTarget, kProperty, 1234));
    ASSERT_EQ(unowned.EventCodes(), std::vector<uint8_t>{kSelectionNotify});
    EXPECT_EQ(unowned.Card32(4), 1234u);
    EXPECT_EQ(unowned.Card32(8), wb);
    EXPECT_EQ(unowned.Card32(12), kSecondary);
    EXPECT_EQ(unowned.Card32(16), kTarget);
    EXPECT_EQ(unowned.Card32(20), 0u);  // property None

    Request(a, SetOwner(wa, kSecondary, 0));
    a->output.clear();
    // With an owner the requestor hears nothing yet; the conversion is passed on to a as a
    // SelectionRequest.
    EXPECT_EQ(Request(b, Convert(wb, kSecondary, kTarget, kProperty, 99)).bytes.size(), 0u);
    Reply request = {a->output};
    ASSERT_EQ(request.EventCodes(), std::vector<uint8_t>{kSelectionRequest});
    EXPECT_EQ(request.Card32(4), 99u);
    EXPECT_EQ(request.Card32(8), wa);
    EXPECT_EQ(request.Card32(12), wb);
    EXPECT_EQ(request.Card32(16), kSecondary);
    EXPECT_EQ(request.Card32(20), kTarget);
    EXPECT_EQ(request.Card32(24), kProperty);

    // Any bad atom answers with the property as the error value.
    Reply badTarget = Request(b, Convert(wb, kSecondary, 3000, kProperty, 0));
    // The target 3000 is the bad atom and the property 39 is good, yet the error value is 39.
    EXPECT_TRUE(badTarget.IsError(BadAtom));
    EXPECT_EQ(badTarget.ErrorValue(), kProperty);
    // Property None is allowed here, so the missing requestor window is the fault.
    EXPECT_TRUE(Request(b, Convert(Id(b, 9), kSecondary, kString, 0, 0)).IsError(BadWindow));
  });
}

TEST_F(SelectionsTest, OwnersGoWithTheirWindowOrClient) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID wa = Id(a, 1), wb = Id(b, 1);
    CreateWindow(a, wa, Root(), 0, 0, 10, 10);
    CreateWindow(b, wb, Root(), 0, 0, 10, 10);
    Request(a, SetOwner(wa, kSecondary, 0));
    // Each client owns a different selection, so losing one owner must leave the other in place.
    Request(b, SetOwner(wb, kAtomPrimary, 0));
    OnWindow(a, 4, wa);  // DestroyWindow
    EXPECT_EQ(Owner(b, kSecondary).Card32(8), 0u);
    EXPECT_EQ(Owner(b, kAtomPrimary).Card32(8), wb);
    DisconnectClient(b->client);
    EXPECT_EQ(Owner(a, kAtomPrimary).Card32(8), 0u);
    // The record outlives its owner, so both pointers have to be cleared or they would refer to a
    // client and a window that are gone.
    SelectionRecord* record = FindSelectionRecord(kAtomPrimary);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ownerClient, nullptr);
    EXPECT_EQ(record->ownerWindow, nullptr);
  });
}

}  // namespace
