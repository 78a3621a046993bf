// Engine tests of the window model: real request bytes from scripted clients, replies and events read back,
// and a screen whose window procedures record what the window tree asked of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "screen.h"
#include "window.h"

struct Reply {
  std::vector<uint8_t> bytes;
  uint8_t Byte(size_t at) const { return bytes.at(at); }
  uint16_t Card16(size_t at) const { return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8)); }
  uint32_t Card32(size_t at) const { return Card16(at) | (static_cast<uint32_t>(Card16(at + 2)) << 16); }
  bool IsError(int code) const { return bytes.size() >= 32 && bytes[0] == 0 && bytes[1] == code; }
  uint32_t ErrorValue() const { return Card32(4); }
  // The 32-byte events (and errors) in the output, in order.
  std::vector<Reply> Chunks() const;
  std::vector<uint8_t> EventCodes() const;
};

class WindowModelTest : public EngineTest {
 public:
  WindowModelTest();
  // Inside a scenario: the screen's window procedures record their calls from now on.
  void RecordScreen();
  // Sends one request, serves it and answers what the client got back.
  Reply Request(FakeConnection* c, const std::vector<uint8_t>& request);
  Reply CreateWindow(FakeConnection* c, XID id, XID parent, int x, int y, int width, int height, int border = 0,
                     int windowClass = 1, uint32_t mask = 0, const std::vector<uint32_t>& values = {},
                     int depth = 0, XID visual = 0);
  Reply OnWindow(FakeConnection* c, uint8_t major, XID window, uint8_t data = 0);
  Reply ChangeAttributes(FakeConnection* c, XID window, uint32_t mask, const std::vector<uint32_t>& values);
  Reply Configure(FakeConnection* c, XID window, uint16_t mask, const std::vector<uint32_t>& values);
  Reply SelectEvents(FakeConnection* c, XID window, uint32_t mask) { return ChangeAttributes(c, window, kCWEventMask, {mask}); }
  Reply InternAtom(FakeConnection* c, const std::string& name, bool onlyIfExists = false);
  std::vector<XID> QueryTree(FakeConnection* c, XID window);
  static XID Root();
  static XID Id(FakeConnection* c, uint32_t n) { return c->client->idBase | n; }
  static WindowRecord* Window(XID id);

  std::vector<std::string> screenCalls;
  static WindowModelTest* active;
};
