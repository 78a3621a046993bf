// Event selections: several clients on one window, the exclusive bits, the filters table, do-not-propagate
// masks and their shared table, and selections that go with their window or their client.
#include <gtest/gtest.h>

#include "event_selections.h"
#include "events.h"
#include "resource.h"
#include "sundry.h"
#include "window_test_fixture.h"

namespace {

// The two helpers look at a window from different sides: OtherMasks reads the server's own record,
// where each client's selection is still separate, while DontPropagate goes through a request, so
// a refusal comes back as an error in the Reply.
class EventMasksTest : public WindowModelTest {
 public:
  // The selections other clients hold on the window, newest first.
  static std::vector<uint32_t> OtherMasks(XID window) {
    std::vector<uint32_t> masks;
    WindowRecord* w = Window(window);
    // A window without an optional record has no other clients' selections, so the null case gives
    // an empty list instead of a crash.
    for (OtherClientSelection* e = w->optional ? w->optional->otherClients : nullptr; e; e = e->next)
      masks.push_back(e->mask);
    return masks;
  }
  // Returns the reply unchecked; success leaves its bytes empty, which is what callers that expect
  // no error test for.
  Reply DontPropagate(FakeConnection* c, XID window, uint32_t mask) {
    return ChangeAttributes(c, window, kCWDontPropagate, {mask});
  }
};

TEST_F(EventMasksTest, FiltersTableAtEachGeneration) {
  RunScenario([&] {
    struct Case {
      int code;
      // Structure events carry 0xA0000, which is 0x80000 | 0x20000, so a selection of either bit
      // lets them through; code 16 has just 0x80000. Codes 9 and 10 share a single bit. A filter
      // of 0 means that no mask selects the code.
      uint32_t filter;
    } cases[] = {
        {0, 0x80000000u}, {1, 0x80000000u}, {2, 0x1},       {3, 0x2},       {4, 0x4},       {5, 0x8},
        {6, 0x40},        {7, 0x10},        {8, 0x20},      {9, 0x200000},  {10, 0x200000}, {11, 0x4000},
        {12, 0x8000},     {13, 0},          {14, 0},        {15, 0x10000},  {16, 0x80000},  {17, 0xA0000},
        {18, 0xA0000},    {19, 0xA0000},    {20, 0x100000}, {21, 0xA0000},  {22, 0xA0000},  {23, 0x100000},
        {24, 0xA0000},    {25, 0x40000},    {26, 0xA0000},  {27, 0x100000}, {28, 0x400000}, {29, 0},
        {30, 0},          {31, 0},          {32, 0x800000}, {33, 0},        {34, 0},        {64, 0},
        {127, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EventFilters[c.code], c.filter) << "code " << c.code;
    // Runs through the whole range of one byte, so the critical set is shown to be exactly the key
    // and button codes 2 to 5, with nothing added elsewhere.
    for (int code = 0; code < 256; ++code)
      EXPECT_EQ(IsCriticalEvent(static_cast<uint8_t>(code)), code >= 2 && code <= 5) << "code " << code;
    EXPECT_EQ(LastEventMask, 0x1000000u);

    // What an extension changes lasts only for the generation.
    SetMaskForEvent(0x2000000, 64);
    SetCriticalEvent(64);
    // The first free bit is the one above LastEventMask: 0x1000000 shifted left once. With it in
    // use, bits 0 to 25 are valid, which together make 0x3FFFFFF.
    EXPECT_EQ(NextFreeEventMask(), 0x2000000u);
    EXPECT_TRUE(IsValidEventMask(0x3FFFFFF));
    // Starts the event state afresh in the middle of the generation, so the checks after it show
    // the filter, the critical flag and the extra mask bit all undone.
    InitEventState();
    EXPECT_EQ(EventFilters[64], 0u);
    EXPECT_FALSE(IsCriticalEvent(64));
    EXPECT_FALSE(IsValidEventMask(0x2000000));
  });
}

TEST_F(EventMasksTest, SeveralClientsSelectOnOneWindow) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    FakeConnection* c = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    EXPECT_EQ(SelectEvents(a, w, kStructureNotifyMask).bytes.size(), 0u);
    EXPECT_EQ(SelectEvents(b, w, kStructureNotifyMask | kPropertyChangeMask).bytes.size(), 0u);
    // A first selection of 0 still makes an entry, unlike a selection of 0 by a client that
    // already has one, which removes it further down.
    EXPECT_EQ(SelectEvents(c, w, 0).bytes.size(), 0u);
    // The owner a is not in this list: its mask is kept in the window's own eventMask. The newest
    // entry comes first, so c's 0 stands before b's mask.
    EXPECT_EQ(OtherMasks(w), (std::vector<uint32_t>{0, kStructureNotifyMask | kPropertyChangeMask}));

    Reply attributes = OnWindow(b, 3, w);
    // This is the union over all clients. It equals b's own mask here because a's one bit,
    // StructureNotify, is also among b's.
    EXPECT_EQ(attributes.Card32(32), kStructureNotifyMask | kPropertyChangeMask);  // all event masks
    EXPECT_EQ(attributes.Card32(36), kStructureNotifyMask | kPropertyChangeMask);  // b's own
    EXPECT_EQ(OnWindow(a, 3, w).Card32(36), kStructureNotifyMask);
    EXPECT_EQ(OnWindow(c, 3, w).Card32(36), 0u);

    // Emptied so that what is found later can only have come from the map request.
    b->output.clear();
    c->output.clear();
    Reply mapped = OnWindow(a, 8, w);
    ASSERT_EQ(mapped.EventCodes(), std::vector<uint8_t>{kMapNotify});
    // Reply is wrapped around b's raw output because b sent no request here; the event reached it
    // through its selection alone.
    Reply toB{b->output};
    ASSERT_EQ(toB.EventCodes(), std::vector<uint8_t>{kMapNotify});
    EXPECT_EQ(toB.Card16(2), static_cast<uint16_t>(b->client->sequence));  // each receiver's own sequence
    EXPECT_EQ(toB.Card32(4), w);
    EXPECT_TRUE(c->output.empty());

    // Selecting nothing again ends the entry; the window's combined mask follows.
    SelectEvents(c, w, 0);
    SelectEvents(b, w, 0);
    EXPECT_TRUE(OtherMasks(w).empty());
    // With b gone the property bit leaves the union, and only the owner's StructureNotify remains.
    EXPECT_EQ(OnWindow(a, 3, w).Card32(32), kStructureNotifyMask);
  });
}

TEST_F(EventMasksTest, ExclusiveBitsBelongToOneClient) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    FakeConnection* c = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 20, 20);
    // The rows depend on their order: each runs against the selections that the earlier ones left
    // behind. The refusal for "the owner wants ButtonPress", for example, holds only because b
    // took that bit in the row before.
    struct Case {
      const char* what;
      FakeConnection* client;
      uint32_t mask;
      int error;
    } cases[] = {
        {"owner takes SubstructureRedirect", a, kSubstructureRedirectMask, Success},
        {"another client wants it too", b, kSubstructureRedirectMask | kExposureMask, BadAccess},
        {"owner re-selects its own bits", a, kSubstructureRedirectMask | kExposureMask, Success},
        {"another client takes ResizeRedirect", b, kResizeRedirectMask, Success},
        {"a third client wants ResizeRedirect", c, kResizeRedirectMask, BadAccess},
        {"the holder re-selects it", b, kResizeRedirectMask | kButtonPressMask, Success},
        {"the owner wants ButtonPress", a, kButtonPressMask, BadAccess},
        {"a third client wants ButtonPress", c, kButtonPressMask, BadAccess},
        {"non-exclusive bits are shared", c, kStructureNotifyMask, Success},
        {"a bit above the last mask bit", c, 0x2000000, BadValue},
    };
    for (const Case& k : cases) {
      // A selection replaces the client's earlier one as a whole, so the exclusive check has to
      // compare against the other clients and not against the caller's own bits.
      Reply r = SelectEvents(k.client, w, k.mask);
      if (k.error == Success) {
        EXPECT_TRUE(r.bytes.empty()) << k.what;
      } else {
        EXPECT_TRUE(r.IsError(k.error)) << k.what;
      }
    }
    // The request is repeated because the loop keeps no replies; the error value must be the mask
    // that was sent.
    EXPECT_EQ(SelectEvents(c, w, 0x2000000).ErrorValue(), 0x2000000u);
    // The owner's refused ButtonPress request changed nothing, so its last accepted mask is still
    // whole.
    EXPECT_EQ(Window(w)->eventMask, kSubstructureRedirectMask | kExposureMask);
    EXPECT_EQ(OnWindow(b, 3, w).Card32(36), kResizeRedirectMask | kButtonPressMask);

    // Once the holder lets go, the bit is free for the next client.
    SelectEvents(b, w, 0);
    // The same request from c was refused in the table; only b's empty selection in between makes
    // the difference.
    EXPECT_TRUE(SelectEvents(c, w, kButtonPressMask).bytes.empty());
  });
}

TEST_F(EventMasksTest, SelectionsGoWithTheWindowAndWithTheClient) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID w1 = Id(a, 1), w2 = Id(a, 2);
    CreateWindow(a, w1, Root(), 0, 0, 20, 20);
    CreateWindow(a, w2, Root(), 0, 0, 20, 20);
    SelectEvents(b, w1, kStructureNotifyMask);
    SelectEvents(b, w2, 0x1);  // KeyPress
    // The selection is a resource of its own. Its id lies in the selecting client's range, so it
    // goes when that client goes, and its value is the window, so it can be found and removed from
    // there.
    XID selection1 = Window(w1)->optional->otherClients->resource;
    EXPECT_EQ(ClientSlotOfId(selection1), b->client->index);
    EXPECT_EQ(LookupResourceByType(selection1, kResourceOtherClient), Window(w1));

    b->output.clear();
    OnWindow(a, 4, w1);  // DestroyWindow: b hears of it, then its selection is gone
    // There is no UnmapNotify ahead of it, since the window was never mapped.
    EXPECT_EQ(Reply{b->output}.EventCodes(), std::vector<uint8_t>{kDestroyNotify});
    EXPECT_EQ(LookupResourceByType(selection1, kResourceOtherClient), nullptr);

    // The owner selected nothing on w2, so this KeyPress bit can only come from b.
    EXPECT_EQ(Window(w2)->deliverableEvents & 1u, 1u);
    // Marks the connection as closed, so the next Serve ends client b, while w2 stays because it
    // belongs to a.
    b->closed = true;
    Serve(b);
    WindowRecord* window2 = Window(w2);
    // Both outcomes are accepted: the optional record may be freed with its last content, or stay
    // with an empty list and no mask.
    EXPECT_TRUE(!window2->optional || !window2->optional->otherClients);
    EXPECT_TRUE(!window2->optional || window2->optional->otherEventMasks == 0);
    EXPECT_EQ(window2->deliverableEvents, 0u);
  });
}

TEST_F(EventMasksTest, DeliverableEventsInheritPropagatingBitsOnly) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    FakeConnection* b = ConnectAndSetUp();
    XID top = Id(a, 1), child = Id(a, 2), grandchild = Id(a, 3);
    CreateWindow(a, top, Root(), 0, 0, 50, 50);
    CreateWindow(a, child, top, 0, 0, 30, 30);
    CreateWindow(a, grandchild, child, 0, 0, 10, 10);
    SelectEvents(a, top, 0x1 | kExposureMask);  // KeyPress, Exposure
    SelectEvents(b, top, 0x40);  // PointerMotion, as another client
    // 0x8000 (Exposure) | 0x40 (a pointer motion bit from b) | 0x1 (KeyPress): the bits of all
    // clients count, not only the owner's.
    EXPECT_EQ(Window(top)->deliverableEvents, 0x8041u);
    // Neither lower window selects anything, so what they have is inherited. Exposure does not
    // propagate and drops out: 0x8041 becomes 0x41.
    EXPECT_EQ(Window(grandchild)->deliverableEvents, 0x41u);
    // The mask cuts what the child takes from its parent, 0x41 & ~0x40 = 0x1, and the grandchild
    // inherits through the child, so its value has to be worked out again too.
    DontPropagate(a, child, 0x40);
    EXPECT_EQ(Window(child)->deliverableEvents, 0x1u);
    EXPECT_EQ(Window(grandchild)->deliverableEvents, 0x1u);
  });
}

TEST_F(EventMasksTest, DoNotPropagateMasksShareTableEntries) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    std::vector<XID> windows;
    for (uint32_t i = 1; i <= 9; ++i) {
      windows.push_back(Id(a, i));
      CreateWindow(a, Id(a, i), Root(), 0, 0, 5, 5);
    }
    // The table index is kept as a bit field inside the window's flags; 0 means that the window
    // uses no shared entry.
    auto index = [](XID id) { return (Window(id)->flags & kWindowDontPropagateMask) >> kWindowDontPropagateShift; };
    DontPropagate(a, windows[0], 0x1);
    DontPropagate(a, windows[1], 0x1);
    EXPECT_EQ(index(windows[0]), index(windows[1]));
    EXPECT_NE(index(windows[0]), 0u);
    EXPECT_EQ(NoPropagateMaskTable[index(windows[0])].references, 2);
    // Six more masks fill the seven shared entries; the eighth lives in the window's optional record.
    const uint32_t masks[] = {0x2, 0x4, 0x8, 0x40, 0x100, 0x200, 0x400};
    // Windows 2 to 7 take the masks 0x2 to 0x200. Together with the 0x1 shared by the first two
    // windows that makes seven entries, so 0x400 on the last window finds the table full.
    for (int i = 0; i < 7; ++i) DontPropagate(a, windows[2 + i], masks[i]);
    EXPECT_EQ(index(windows[8]), 0u);
    ASSERT_NE(Window(windows[8])->optional, nullptr);
    EXPECT_EQ(EffectiveDoNotPropagateMask(Window(windows[8])), 0x400u);
    // The client sees the same answer wherever the mask is kept. Window 2 maps to masks[0], 0x2,
    // and window 8 to masks[6], 0x400.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(OnWindow(a, 3, windows[i]).Card16(40), i < 2 ? 1u : masks[i - 2]) << i;

    // Destroying the windows gives the references back; mask 0 takes none.
    uint32_t shared = index(windows[0]);
    // The index had to be saved first, because the window's record is gone after this. The count
    // falls from 2 to 1 here and to 0 with the next request.
    OnWindow(a, 4, windows[0]);
    DontPropagate(a, windows[1], 0);
    EXPECT_EQ(index(windows[1]), 0u);
    EXPECT_EQ(NoPropagateMaskTable[shared].references, 0);
    EXPECT_EQ(OnWindow(a, 3, windows[1]).Card16(40), 0u);
  });
}

TEST_F(EventMasksTest, DoNotPropagateAcceptsOnlyPropagatingBitsOutsideBugMode) {
  RunScenario([&] {
    FakeConnection* a = ConnectAndSetUp();
    XID w = Id(a, 1);
    CreateWindow(a, w, Root(), 0, 0, 5, 5);
    Reply refused = DontPropagate(a, w, kExposureMask);
    EXPECT_TRUE(refused.IsError(BadValue));
    // The error carries the mask that was refused, so a client can see which bits were at fault.
    EXPECT_EQ(refused.ErrorValue(), kExposureMask);
    // The flag is global, so it is set around this one request only and put back before any check
    // can end the scenario early.
    BugCompatibilityMode = 1;
    Reply accepted = DontPropagate(a, w, kExposureMask);
    BugCompatibilityMode = 0;
    EXPECT_TRUE(accepted.bytes.empty());
    EXPECT_EQ(EffectiveDoNotPropagateMask(Window(w)), kExposureMask);
  });
}

}  // namespace
