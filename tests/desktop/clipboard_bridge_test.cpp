#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clipboard_bridge.h"
#include "deferred_calls.h"
#include "events.h"
#include "protocol_bytes.h"
#include "window_manager_hooks.h"

namespace {

TEST(ClipboardText, CarriageReturnsGoAndComeWithinTheGivenSize) {
  struct Case {
    std::string windows, x;
  } cases[] = {{"a\r\nb", "a\nb"}, {"\r\n\r\n", "\n\n"}, {"no breaks", "no breaks"}, {"", ""}, {"\r", ""}};
  for (const Case& c : cases) {
    std::string x(c.windows.size(), '\0');
    x.resize(TextWithoutCarriageReturns(c.windows.data(), static_cast<uint32_t>(c.windows.size()), &x[0]));
    EXPECT_EQ(x, c.x) << c.windows;
  }
  // X text to Windows: each LF gains its CR, and nothing past the given size is read.
  const char source[] = "a\nb\nGARBAGE";
  auto* bytes = reinterpret_cast<const uint8_t*>(source);
  ASSERT_EQ(TextWithCarriageReturnsSize(bytes, 4), 6u);
  std::string windows(6, '\0');
  TextWithCarriageReturns(bytes, 4, &windows[0]);
  EXPECT_EQ(windows, "a\r\nb\r\n");
}

class ClipboardTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeferredCalls();
    BridgeMode = kBridgeSelection;
    BridgedAtom = kAtomPrimary;
  }
  void TearDown() override {
    ClearDeferredCalls();
    ClipboardBridge.clipboardTimeout = 0;
    BridgeMode = 0;
    BridgedAtom = kAtomNone;
  }
  static void LoseSelection() {
    WireEvent event = {};
    event.bytes[0] = kSelectionClear;
    StoreCard32(event.bytes + 12, kAtomPrimary);
    EXPECT_TRUE(ClipboardBridgeEvent(&event));
  }
};

// The deferred queue's ticks are the clock: with 2 s the fetch waits for the second tick, with 0 it is not queued.
TEST_F(ClipboardTimeout, TheFetchWaitsTheConfiguredSeconds) {
  ClipboardBridge.clipboardTimeout = 2000;
  LoseSelection();
  EXPECT_EQ(DeferredCallCount(), 1);
  RunTickDeferredCalls();
  EXPECT_EQ(DeferredCallCount(), 1);
  RunTickDeferredCalls();
  EXPECT_EQ(DeferredCallCount(), 0);

  ClipboardBridge.clipboardTimeout = 0;
  LoseSelection();
  EXPECT_EQ(DeferredCallCount(), 0);
}

}  // namespace
