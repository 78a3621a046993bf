// The built-in window manager at start-up while another X client (a window manager of its own) already holds
// SubstructureRedirect on the root: it stays off and the server's client is selected for nothing there.
#include <gtest/gtest.h>

#include "client.h"
#include "desktop_settings.h"
#include "event_selections.h"
#include "events.h"
#include "managed_windows.h"
#include "server_main.h"
#include "window.h"
#include "window_manager_hooks.h"

namespace {

TEST(WindowManagerStart, StaysOffWhileAnotherClientHoldsSubstructureRedirect) {
  ClientRecord server{};
  WindowRecord root{};
  root.drawable.id = 0x100;  // the server's own
  WindowOptional optional{};
  OtherClientSelection other{nullptr, (1u << 22) | 5, kSubstructureRedirectMask | kSubstructureNotifyMask};
  optional.otherClients = &other;
  optional.otherEventMasks = other.mask;
  root.optional = &optional;
  WindowRecord* roots[1] = {&root};

  WindowRecord** savedRoots = RootWindowTable;
  ClientRecord* savedServer = ServerClient;
  int savedMode = MultipleWindowMode;
  uint32_t savedOptions = DesktopSettings.windowManagementOptions;
  RootWindowTable = roots;
  ServerClient = &server;
  MultipleWindowMode = 0;
  DesktopSettings.windowManagementOptions &= ~kWmMotifHints;

  EXPECT_EQ(StartWindowManager(), 0);
  EXPECT_EQ(qwmIsRunning, 0);
  EXPECT_EQ(MultipleWindowMode, 0);
  EXPECT_EQ(ClientEventMaskOnWindow(&root, &server), 0u) << "the server would receive the redirected requests";
  EXPECT_EQ(optional.otherClients, &other) << "the other client's selection was touched";

  // That client gone, the window manager takes the root.
  optional.otherClients = nullptr;
  optional.otherEventMasks = 0;
  EXPECT_EQ(StartWindowManager(), 1);
  EXPECT_NE(ClientEventMaskOnWindow(&root, &server) & kSubstructureRedirectMask, 0u);
  EXPECT_EQ(MultipleWindowMode, 1);

  qwmIsRunning = 0;
  RootWindowTable = savedRoots;
  ServerClient = savedServer;
  MultipleWindowMode = savedMode;
  DesktopSettings.windowManagementOptions = savedOptions;
}

}  // namespace
