// The connection handshake and the setup block, byte for byte, for both byte orders.
#include <gtest/gtest.h>

#include <string>

#include "dispatch.h"
#include "engine_fixture.h"
#include "resource.h"
#include "screen.h"
#include "window.h"

namespace {

// The setup reply as a client of the given order must receive it, built field by field from the
// description of the fake screen (fake_shell.cpp) and the protocol's layout.
class Expected {
 public:
  explicit Expected(bool msb) : msb_(msb) {}
  // Keeps the low byte only. U16 relies on that when it passes a whole value for its low half.
  Expected& U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  // For 0x0102 the bytes are 01 02 when msb_ is set and 02 01 otherwise. U32 orders its two halves
  // in the same way and leaves the bytes within each to U16.
  Expected& U16(uint32_t v) {
    return msb_ ? U8(v >> 8).U8(v) : U8(v).U8(v >> 8);
  }
  Expected& U32(uint32_t v) { return msb_ ? U16(v >> 16).U16(v & 0xFFFF) : U16(v & 0xFFFF).U16(v >> 16); }
  Expected& Pad(int n) { b.insert(b.end(), static_cast<size_t>(n), 0); return *this; }
  Expected& Text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  std::vector<uint8_t> b;

 private:
  bool msb_;
};

// Call it inside a running scenario: the root window, default colormap and visual ids are read
// from the live tables. The id base is a parameter because it depends on the client's slot.
std::vector<uint8_t> ExpectedSetupReply(bool msb, uint32_t idBase, uint16_t maxRequest = 65535) {
  const ScreenRecord* s = OutputInfo.screens[0];
  const std::string vendor = "Tarnwell Limited.";
  Expected e(msb);
  // Prefix: success, version 11.0, length in units of what follows.
  uint32_t bodyBytes = 32 + 20 + 2 * 8 + 40 + 8 + (8 + 24);
  // The vendor string is 17 bytes, padded to 20. The body is 32 + 20 + 16 + 40 + 8 + 32 = 148
  // bytes, so the length field is 37.
  e.U8(1).U8(0).U16(11).U16(0).U16(bodyBytes / 4);
  // The mask 0x3FFFFF covers the low 22 bits, the part a client chooses, which matches bases that
  // are multiples of 1 << 22.
  e.U32(5).U32(idBase).U32(0x3FFFFF).U32(0);
  e.U16(static_cast<uint32_t>(vendor.size())).U16(maxRequest);
  // One screen and two pixmap formats, then the image layout and the keycode range 8 to 255. The
  // image byte order describes the server, so it stays the same for both client orders.
  e.U8(1).U8(2).U8(1).U8(1).U8(8).U8(16).U8(8).U8(255).Pad(4);
  e.Text(vendor).Pad(3);
  e.U8(1).U8(1).U8(16).Pad(5);
  e.U8(8).U8(8).U8(32).Pad(5);
  e.U32(RootWindowTable[0]->drawable.id).U32(s->defColormap).U32(255).U32(0).U32(0);
  e.U16(1024).U16(768).U16(270).U16(203).U16(1).U16(1);
  // Backing store Always; save-unders 1, done through backing store on a screen without its own.
  e.U32(s->rootVisual).U8(2).U8(1).U8(8).U8(2);
  e.U8(1).Pad(1).U16(0).Pad(4);  // depth 1, no visuals
  e.U8(8).Pad(1).U16(1).Pad(4);  // depth 8, one visual
  // Class 3 is PseudoColor with 256 entries. Its three colour masks are zero, as pixels index the
  // map.
  e.U32(s->rootVisual).U8(3).U8(8).U16(256).U32(0).U32(0).U32(0).Pad(4);
  return e.b;
}

class ConnectionSetupTest : public EngineTest {};

TEST_F(ConnectionSetupTest, SetupReplyMatchesTheProtocolLayoutInBothByteOrders) {
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    RunScenario([&] {
      // Takes slot 1, so the client under test gets slot 2 and a nonzero slot difference shows in
      // its id base, 2 << 22.
      FakeConnection* first = Connect(ConnectionPrefix('l'));
      Serve(first);
      FakeConnection* c = Connect(ConnectionPrefix(order));
      Serve(c);
      ASSERT_NE(c->client, nullptr);
      EXPECT_EQ(c->output, ExpectedSetupReply(order == 'B', 2u << 22));
      EXPECT_EQ(c->client->requestTable, order == 'B' ? SwappedRequestHandlerTable : RequestHandlerTable);
      EXPECT_EQ(ClientCount, 2);
    });
  }
}

TEST_F(ConnectionSetupTest, XRemoteClientSeesTheSmallRequestLimitAndTheNextOneTheUsual) {
  RunScenario([&] {
    xremote = true;
    FakeConnection* remote = ConnectAndSetUpKeepingOutput();
    // Cleared before the second connection in the same scenario, which shows that the smaller
    // limit belongs to one client and does not stick.
    xremote = false;
    FakeConnection* tcp = ConnectAndSetUpKeepingOutput();
    EXPECT_EQ(remote->output, ExpectedSetupReply(false, 1u << 22, 4096));
    EXPECT_EQ(tcp->output, ExpectedSetupReply(false, 2u << 22));
  });
}

TEST_F(ConnectionSetupTest, VersionMismatchIsRefusedWithTheReasonAndTheClientGoes) {
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    RunScenario([&] {
      FakeConnection* c = Connect(ConnectionPrefix(order, 10, 0));
      // The slot is noted before Serve, because the refused client's record must not be used
      // afterwards.
      int slot = c->client->index;
      Serve(c);
      Expected e(order == 'B');
      // The reason is 25 bytes long, which rounds up to 7 units of four.
      e.U8(0).U8(25).U16(11).U16(0).U16(7).Text("Protocol version mismatch");
      EXPECT_EQ(c->output, e.b);
      EXPECT_EQ(ClientTable[slot], nullptr);
      EXPECT_EQ(ClientCount, 0);
    });
  }
}

TEST_F(ConnectionSetupTest, UnauthorizedClientGetsTheAuthorizationReason) {
  admit = false;
  RunScenario([&] {
    FakeConnection* c = Connect(ConnectionPrefix('l'));
    Serve(c);
    const std::string reason = "Client is not authorized to connect to Server";
    ASSERT_GE(c->output.size(), 8u);
    EXPECT_EQ(c->output[0], 0);
    EXPECT_EQ(c->output[1], reason.size());
    // The reason text follows an 8-byte prefix.
    EXPECT_EQ(std::string(c->output.begin() + 8, c->output.end()), reason);
  });
}

TEST_F(ConnectionSetupTest, UnknownByteOrderClosesWithoutReply) {
  RunScenario([&] {
    auto prefix = ConnectionPrefix('l');
    // The first byte picks the byte order. With neither 'l' nor 'B' there is no order in which to
    // write a refusal, so silence is expected.
    prefix[0] = 'x';
    FakeConnection* c = Connect(prefix);
    int slot = c->client->index;
    Serve(c);
    EXPECT_TRUE(c->output.empty());
    EXPECT_EQ(ClientTable[slot], nullptr);
  });
}

TEST_F(ConnectionSetupTest, AuthorizationDataIsPartOfTheSetupRequest) {
  RunScenario([&] {
    // Name "MIT-MAGIC-COOKIE-1" (18 bytes, padded to 20) and 16 bytes of data.
    std::vector<uint8_t> p = {'l', 0, 11, 0, 0, 0, 18, 0, 16, 0, 0, 0};
    std::string name = "MIT-MAGIC-COOKIE-1";
    p.insert(p.end(), name.begin(), name.end());
    // Pads the 18-byte name to 20. The 16 bytes of data need no padding, so the request is 12 + 20
    // + 16 = 48 bytes.
    p.insert(p.end(), 2, 0);
    p.insert(p.end(), 16, 0xAB);
    FakeConnection* c = Connect(p);
    Serve(c);
    ASSERT_FALSE(c->output.empty());
    EXPECT_EQ(c->output[0], 1);
    EXPECT_EQ(c->pos, c->input.size());  // the whole name and data were consumed by the setup step
  });
}

TEST_F(ConnectionSetupTest, FullTableRefusesAndTheLowestFreeSlotIsReused) {
  RunScenario([&] {
    std::vector<FakeConnection*> all;
    // Clients get slots from 1 up, so all[i] sits in slot i + 1.
    for (int i = 1; i < kMaxClients; ++i) all.push_back(ConnectAndSetUp());
    EXPECT_EQ(CreateClientRecord(reinterpret_cast<ConnectionRecord*>(all[0])), nullptr);
    // Slot 5 is freed before slot 3, so reusing the slot that was freed first would give 5 and
    // fail the check.
    DisconnectClient(all[4]->client);  // slot 5
    DisconnectClient(all[2]->client);  // slot 3
    FakeConnection* again = ConnectAndSetUp();
    ASSERT_NE(again->client, nullptr);
    EXPECT_EQ(again->client->index, 3);
    EXPECT_EQ(again->client->idBase, 3u << 22);
  });
}

}  // namespace
