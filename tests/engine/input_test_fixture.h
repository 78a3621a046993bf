// Input scenarios: the core devices of the fake shell fed with device events as the Windows input layer
// feeds them, and the events, replies and errors the clients get.
#pragma once
#include <cstdint>
#include <vector>

#include "dispatch.h"
#include "events.h"
#include "input_device.h"
#include "protocol_bytes.h"
#include "window_test_fixture.h"

constexpr uint32_t kKeyPressBit = 0x1, kKeyReleaseBit = 0x2, kButtonPressBit = 0x4, kButtonReleaseBit = 0x8,
                   kEnterBit = 0x10, kLeaveBit = 0x20, kMotionBit = 0x40;

class InputTest : public WindowModelTest {
 public:
  static WireEvent DeviceEvent(uint8_t code, uint8_t detail, int x, int y, uint32_t time) {
    WireEvent e = {};
    e.bytes[0] = code;
    e.bytes[1] = detail;
    StoreCard32(e.bytes + 4, time);
    StoreCard16(e.bytes + 20, static_cast<uint16_t>(x));
    StoreCard16(e.bytes + 22, static_cast<uint16_t>(y));
    return e;
  }
  // A stamp from the millisecond clock, as the Windows input layer makes them; the clock moves on by a
  // second each time so that no earlier reading of it lies ahead.
  uint32_t Later() {
    now += 1000;
    return now;
  }
  void Key(uint8_t code, uint8_t key) {
    WireEvent e = DeviceEvent(code, key, 0, 0, Later());
    RunDeviceEventProc(CoreKeyboardDevice(), &e, 1);
  }
  void Button(uint8_t code, uint8_t button) {
    WireEvent e = DeviceEvent(code, button, 0, 0, Later());
    RunDeviceEventProc(CorePointerDevice(), &e, 1);
  }
  void Motion(int x, int y) {
    WireEvent e = DeviceEvent(kMotionNotify, 0, x, y, Later());
    RunDeviceEventProc(CorePointerDevice(), &e, 1);
  }
  static void ClearOutputs(std::initializer_list<FakeConnection*> connections) {
    for (FakeConnection* c : connections) c->output.clear();
  }
  // The events of a client's output as (code, detail, event window) triples.
  struct Seen {
    uint8_t code, detail;
    XID window;
    bool operator==(const Seen& o) const { return code == o.code && detail == o.detail && window == o.window; }
  };
  static std::vector<Seen> EventsOf(FakeConnection* c);
};

std::ostream& operator<<(std::ostream& out, const InputTest::Seen& s);
