// The message-box family's styles that depend on the owner and on the configuration.
#include <gtest/gtest.h>

#include <windows.h>

#include "message_boxes.h"

namespace {

// Makes an owner window for the length of a test. It lacks WS_VISIBLE, so nothing shows on the
// screen.
struct Owner {
  HWND window;
  explicit Owner(DWORD exStyle)
      : window(CreateWindowExA(exStyle, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr)) {}
  ~Owner() { DestroyWindow(window); }
};

TEST(MessageBoxes, AskOkCancelIsSystemModalWithoutAnOwnerOrInTheSixteenBitConfigurationOverATopmostOne) {
  Owner plain(0), topmost(WS_EX_TOPMOST);
  ASSERT_TRUE(plain.window && topmost.window);
  const UINT base = MB_ICONWARNING | MB_OKCANCEL;
  // Without an owner the box is system modal in both configurations. With one, only the last row
  // differs from the base: topmost owner and 16-bit together, which adds MB_TOPMOST as well, while
  // either condition alone adds nothing.
  struct Case {
    HWND owner;
    bool sixteenBit;
    UINT style;
  } cases[] = {
      {nullptr, false, base | MB_SYSTEMMODAL},
      {nullptr, true, base | MB_SYSTEMMODAL},
      {plain.window, false, base},
      {plain.window, true, base},
      {topmost.window, false, base},
      {topmost.window, true, base | MB_SYSTEMMODAL | MB_TOPMOST},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.style, AskOkCancelStyle(c.owner, c.sixteenBit))
        << "owner " << c.owner << (c.sixteenBit ? ", 16-bit" : ", 32-bit");
}

}  // namespace
