// The device requests: keyboard, modifier and pointer mappings, keyboard and pointer controls, Bell,
// GetMotionEvents and QueryKeymap.
#include <cstring>

#include "client.h"
#include "dispatch.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "sprite.h"
#include "swap.h"
#include "utilities.h"
#include "window.h"

namespace {

// These kinds go to NotifyMappingChange after a mapping has been replaced. Only the keyboard kind
// comes with a keycode range; the other two pass zeros for first and count.
enum : int { kMappingModifier = 0, kMappingKeyboard = 1, kMappingPointer = 2 };
// Status byte of the replies to the modifier and pointer setters. Busy and failed travel in an
// ordinary reply, so the client gets no X error for them.
enum : int { kMappingSuccess = 0, kMappingBusy = 1, kMappingFailed = 2 };

// Stores the offending value before the handler returns, because the dispatcher's ReportFailure
// sends errorValue along with the error code. If the client's status is already nonzero, it
// disconnects the client instead.
int Fail(ClientRecord* client, int error, XID value) {
  client->errorValue = value;
  return error;
}

// Null means either no core keyboard or a keyboard without a key class. Callers answer
// BadImplementation, except HandleQueryKeymap, which reports every key as up.
KeyClass* Keys() {
  InputDevice* k = CoreKeyboardDevice();
  return k ? k->key : nullptr;
}

// One bit per keycode: the high bits pick the byte, the low three the bit. Keycode 38 is byte 4,
// mask 0x40.
bool KeyIsDown(const KeyClass* keys, int keycode) { return keys->down[keycode >> 3] & (1u << (keycode & 7)); }

// Only membership counts, not position, so reordering held keys within one modifier's row is not a
// busy change.
bool RowHolds(const uint8_t* row, int perRow, int keycode) {
  for (int i = 0; i < perRow; ++i)
    if (row[i] == keycode) return true;
  return false;
}

// A held key that enters or leaves some modifier's row makes the change unsafe.
bool ModifierChangeIsBusy(const KeyClass* keys, const uint8_t* newMap, int n) {
  // The two maps have different strides. With 2 keys per modifier before and 3 now, row 2 starts
  // at byte 4 of the old map but at byte 6 of the new one.
  for (int row = 0; row < 8; ++row) {
    const uint8_t* oldRow = keys->modifierKeyMap + row * keys->maxKeysPerModifier;
    const uint8_t* newRow = newMap + row * n;
    // This loop finds held keys that leave the row, the next one held keys that enter it. Zero
    // entries are empty slots and are skipped in both.
    for (int i = 0; i < keys->maxKeysPerModifier; ++i)
      if (oldRow[i] && KeyIsDown(keys, oldRow[i]) && !RowHolds(newRow, n, oldRow[i])) return true;
    for (int i = 0; i < n; ++i)
      if (newRow[i] && KeyIsDown(keys, newRow[i]) && !RowHolds(oldRow, keys->maxKeysPerModifier, newRow[i]))
        return true;
  }
  return false;
}

void ReplyStatus(ClientRecord* client, int status) {
  uint8_t reply[32];
  StartReply(reply, client, 0);
  reply[1] = static_cast<uint8_t>(status);
  WriteReplyToClient(client, sizeof reply, reply);
}

}  // namespace

// Every test runs before any state changes, so an error, busy or failed answer leaves the old
// mapping whole. A keycode out of range is an X error, while a held or disallowed key is only a
// reply status.
int HandleSetModifierMapping(ClientRecord* client) {
  int n = client->request[1];
  // Eight rows of n bytes make 2 * n four-byte units after the one-unit header: n = 2 needs a
  // length of 5.
  if (client->requestLength != static_cast<uint32_t>(1 + 2 * n)) return BadLength;
  KeyClass* keys = Keys();
  if (!keys) return BadImplementation;
  const uint8_t* map = client->request + 4;
  for (int i = 0; i < 8 * n; ++i)
    if (map[i] && (map[i] < keys->symbols.minKeycode || map[i] > keys->symbols.maxKeycode))
      return Fail(client, BadValue, map[i]);
  if (ModifierChangeIsBusy(keys, map, n)) {
    ReplyStatus(client, kMappingBusy);
    return client->status;
  }
  // Asked only after the busy test, so a request that would fail both ways is answered with busy.
  for (int i = 0; i < 8 * n; ++i) {
    if (map[i] && !InputHooks.modifierAllowed(map[i], CoreKeyboardDevice())) {
      ReplyStatus(client, kMappingFailed);
      return client->status;
    }
  }
  // The extra byte keeps the size above zero when n is 0, a legal request that leaves the
  // modifiers without keys. Allocating before the old map is released means BadAlloc changes
  // nothing.
  auto* copy = static_cast<uint8_t*>(Xalloc(8 * n + 1));
  if (!copy) return BadAlloc;
  std::memcpy(copy, map, 8 * n);
  Xdealloc(keys->modifierKeyMap);
  keys->modifierKeyMap = copy;
  keys->maxKeysPerModifier = static_cast<uint8_t>(n);
  // modifierMap is the inverse table: for each keycode, a mask of the rows that hold it. It is
  // cleared first so that bits of the old mapping do not linger; a key in rows 0 and 2 then ends
  // up with 1 | 4 = 5.
  std::memset(keys->modifierMap, 0, sizeof keys->modifierMap);
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < n; ++i)
      if (copy[row * n + i]) keys->modifierMap[copy[row * n + i]] |= static_cast<uint8_t>(1u << row);
  NotifyMappingChange(kMappingModifier, 0, 0);
  ReplyStatus(client, kMappingSuccess);
  return client->status;
}

int HandleGetModifierMapping(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  KeyClass* keys = Keys();
  if (!keys) return BadImplementation;
  int n = keys->maxKeysPerModifier;
  // The map adds 8 * n bytes to the 32-byte reply, which is the 2 * n units given to StartReply.
  // For n = 2 that is 48 bytes and a length of 4.
  uint32_t size = 32 + 8 * n;
  auto* reply = static_cast<uint8_t*>(Xalloc(size));
  if (!reply) return BadAlloc;
  StartReply(reply, client, 2 * n);
  reply[1] = static_cast<uint8_t>(n);
  std::memcpy(reply + 32, keys->modifierKeyMap, 8 * n);
  WriteReplyToClient(client, static_cast<int>(size), reply);
  Xdealloc(reply);
  return client->status;
}

int HandleChangeKeyboardMapping(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  const uint8_t* r = client->request;
  int count = r[1], first = r[4], width = r[5];
  // Two units of header, then one unit per symbol: 3 keycodes of width 2 need a length of 8.
  if (client->requestLength != static_cast<uint32_t>(2 + count * width)) return BadLength;
  KeyClass* keys = Keys();
  if (!keys) return BadImplementation;
  if (first < keys->symbols.minKeycode || first > keys->symbols.maxKeycode) return Fail(client, BadValue, first);
  // The last keycode touched must also be in range: first 250 with count 10 would reach 259. Width
  // 0 is refused here, even when count is 0.
  if (first + count - 1 > keys->symbols.maxKeycode || width == 0) return Fail(client, BadValue, width);
  // An empty range succeeds without a notification, since nothing changed. Leaving here also keeps
  // the allocation below from having size zero.
  if (count == 0) return client->status;
  auto* symbols = static_cast<uint32_t*>(Xalloc(sizeof(uint32_t) * count * width));
  if (!symbols) return BadAlloc;
  for (int i = 0; i < count * width; ++i) symbols[i] = RequestCard32(client, 8 + 4 * i);
  // Describes only the keycodes being replaced, with both ends inclusive, hence the - 1. The
  // temporary array is released before the result is tested, so the failure path frees it too.
  KeySymbols source = {symbols, static_cast<uint8_t>(first), static_cast<uint8_t>(first + count - 1), width};
  bool stored = SetKeySymbols(&keys->symbols, &source);
  Xdealloc(symbols);
  if (!stored) return BadAlloc;
  NotifyMappingChange(kMappingKeyboard, first, count);
  return client->status;
}

int HandleGetKeyboardMapping(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  KeyClass* keys = Keys();
  if (!keys) return BadImplementation;
  int first = client->request[4], count = client->request[5];
  if (first < keys->symbols.minKeycode || first > keys->symbols.maxKeycode) return Fail(client, BadValue, first);
  // A count of 0 passes and produces a reply without symbols.
  if (first + count - 1 > keys->symbols.maxKeycode) return Fail(client, BadValue, count);
  int width = keys->symbols.width;
  // Computed in 64 bits before it is scaled to bytes. Four keycodes of width 2 give 8 units and a
  // reply of 64 bytes.
  uint64_t words = static_cast<uint64_t>(width) * count;
  uint64_t size = 32 + 4 * words;
  auto* reply = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(size)));
  if (!reply) return BadAlloc;
  StartReply(reply, client, static_cast<uint32_t>(words));
  reply[1] = static_cast<uint8_t>(width);
  // The table starts at minKeycode, not at keycode 0, with width symbols per keycode. If the
  // minimum is 8, first is 10 and width is 4, copying starts at entry 8.
  const uint32_t* from = keys->symbols.map + static_cast<size_t>(first - keys->symbols.minKeycode) * width;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t symbol = from[i];
    StoreCard32(reply + 32 + 4 * i, symbol);
  }
  WriteReplyToClient(client, static_cast<int>(size), reply);
  Xdealloc(reply);
  return client->status;
}

int HandleSetPointerMapping(ClientRecord* client) {
  int n = client->request[1];
  // One header unit plus n bytes rounded up to whole units: n = 5 gives 12 / 4 = 3, that is 1 + 2.
  if (client->requestLength == 0 || client->requestLength != static_cast<uint32_t>((n + 7) / 4)) return BadLength;
  InputDevice* pointer = CorePointerDevice();
  ButtonClass* buttons = pointer ? pointer->button : nullptr;
  if (!buttons) return BadImplementation;
  // The list must name exactly as many buttons as the device has; a partial mapping is refused.
  if (n != buttons->numButtons) return Fail(client, BadValue, n);
  const uint8_t* map = client->request + 4;
  // Two buttons may not share a nonzero number, but zeros may repeat, because a zero at i ends the
  // inner loop at once. {1, 0, 0} passes; {1, 3, 1} fails with value 1.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; map[i] && j < n; ++j)
      if (map[i] == map[j]) return Fail(client, BadValue, map[i]);
  // Buttons count from 1 in the device's map and down bits, while the request's list counts from
  // 0. Only a held button whose own number would change makes the request busy, so resending the
  // current mapping works with buttons pressed.
  for (int i = 1; i <= n; ++i) {
    if (buttons->map[i] != map[i - 1] && (buttons->down[i >> 3] & (1u << (i & 7)))) {
      ReplyStatus(client, kMappingBusy);
      return client->status;
    }
  }
  // Stored in a second pass, after all buttons have passed the busy test, so a busy answer never
  // leaves a half-changed map.
  for (int i = 1; i <= n; ++i) buttons->map[i] = map[i - 1];
  NotifyMappingChange(kMappingPointer, 0, 0);
  ReplyStatus(client, kMappingSuccess);
  return client->status;
}

int HandleGetPointerMapping(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  InputDevice* pointer = CorePointerDevice();
  ButtonClass* buttons = pointer ? pointer->button : nullptr;
  if (!buttons) return BadImplementation;
  int n = buttons->numButtons;
  // Zeroed because the padding after the last button is sent as well. Five buttons make a length
  // of 2 and a 40-byte reply whose last 3 bytes are zero.
  uint8_t reply[32 + 256] = {};
  StartReply(reply, client, static_cast<uint32_t>((n + 3) / 4));
  reply[1] = static_cast<uint8_t>(n);
  // Button 1 lands at byte 32, the first one after the fixed part.
  for (int i = 1; i <= n; ++i) reply[31 + i] = buttons->map[i];
  WriteReplyToClient(client, 32 + 4 * ((n + 3) / 4), reply);
  return client->status;
}

namespace {

// Each bit announces one four-byte value in the request, and the values follow in ascending bit
// order. HandleChangeKeyboardControl must therefore test the bits in this order.
enum : uint32_t {
  kKbClick = 0x01,
  kKbBell = 0x02,
  kKbBellPitch = 0x04,
  kKbBellDuration = 0x08,
  kKbLed = 0x10,
  kKbLedMode = 0x20,
  kKbKey = 0x40,
  kKbAutoRepeatMode = 0x80,
  kKbAll = 0xFF,
};

// Percent values: -1 takes the default, else 0-100.
bool TakePercent(int value, int fallback, int* out) {
  if (value == -1) {
    *out = fallback;
    return true;
  }
  // A refused value leaves *out as it was.
  if (value < 0 || value > 100) return false;
  *out = value;
  return true;
}

// Like TakePercent but without an upper limit, for pitch and duration. Both arrive as signed
// 16-bit numbers, so 32767 is the largest.
bool TakeNonNegative(int value, int fallback, int* out) {
  if (value == -1) {
    *out = fallback;
    return true;
  }
  if (value < 0) return false;
  *out = value;
  return true;
}

}  // namespace

// Edits a copy of the current settings and stores it only at the end, so an error at a late value
// discards the earlier ones of the same request too.
int HandleChangeKeyboardControl(ClientRecord* client) {
  if (client->requestLength < 2) return BadLength;
  uint32_t mask = RequestCard32(client, 4);
  // One unit per set mask bit after the two-unit header; mask 0x30 needs a length of 4. This match
  // also keeps the reads below within the request.
  if (client->requestLength != static_cast<uint32_t>(2 + CountSetBits(mask))) return BadLength;
  InputDevice* keyboard = CoreKeyboardDevice();
  KeyboardFeedback* feedback = keyboard ? keyboard->keyboardFeedback : nullptr;
  if (!feedback || !keyboard->key) return BadImplementation;
  if (mask & ~kKbAll) return Fail(client, BadValue, mask);
  KeyboardControl control = feedback->values;
  // -1 means that no single LED or key was named, so the mode applies to all LEDs or to the global
  // repeat setting. The values start at byte 8, after the mask.
  int led = -1, key = -1, at = 8;
  // Must be called exactly once for each bit that is set, as absent values take no room in the
  // request.
  auto next = [&] {
    uint32_t v = RequestCard32(client, at);
    at += 4;
    return v;
  };
  if (mask & kKbClick) {
    // Only the low byte counts, read as signed: 0xFF is -1 and takes the default, while 200
    // becomes -56 and is refused. The error value carries the sign-extended number.
    uint32_t v = next();
    if (!TakePercent(static_cast<int8_t>(v), DefaultKeyboardControl.click, &control.click))
      return Fail(client, BadValue, static_cast<uint32_t>(static_cast<int8_t>(v)));
  }
  if (mask & kKbBell) {
    uint32_t v = next();
    if (!TakePercent(static_cast<int8_t>(v), DefaultKeyboardControl.bell, &control.bell))
      return Fail(client, BadValue, static_cast<uint32_t>(static_cast<int8_t>(v)));
  }
  if (mask & kKbBellPitch) {
    uint32_t v = next();
    if (!TakeNonNegative(static_cast<int16_t>(v), DefaultKeyboardControl.bellPitch, &control.bellPitch))
      return Fail(client, BadValue, static_cast<uint32_t>(static_cast<int16_t>(v)));
  }
  if (mask & kKbBellDuration) {
    uint32_t v = next();
    if (!TakeNonNegative(static_cast<int16_t>(v), DefaultKeyboardControl.bellDuration, &control.bellDuration))
      return Fail(client, BadValue, static_cast<uint32_t>(static_cast<int16_t>(v)));
  }
  if (mask & kKbLed) {
    // LEDs are numbered 1 to 32. Naming one without also giving a mode is BadMatch, since there
    // would be nothing to do with it.
    uint32_t v = next() & 0xFF;
    if (v < 1 || v > 32) return Fail(client, BadValue, v);
    if (!(mask & kKbLedMode)) return BadMatch;
    led = static_cast<int>(v);
  }
  if (mask & kKbLedMode) {
    uint32_t v = next() & 0xFF;
    if (v > 1) return Fail(client, BadValue, v);
    // LED 3 gives mask 4; with no LED named, the mode switches all 32.
    uint32_t bits = led > 0 ? 1u << (led - 1) : 0xFFFFFFFFu;
    control.leds = v ? control.leds | bits : control.leds & ~bits;
  }
  if (mask & kKbKey) {
    uint32_t v = next() & 0xFF;
    if (v < keyboard->key->symbols.minKeycode || v > keyboard->key->symbols.maxKeycode)
      return Fail(client, BadValue, v);
    if (!(mask & kKbAutoRepeatMode)) return BadMatch;
    key = static_cast<int>(v);
  }
  if (mask & kKbAutoRepeatMode) {
    uint32_t v = next() & 0xFF;
    if (v > 2) return Fail(client, BadValue, v);
    // With a key named, only its bit in the per-key table changes: key 10 is byte 1, mask 4.
    // Without one, the global switch changes and the per-key table stays, with mode 2 restoring
    // the default.
    if (key >= 0) {
      auto bit = static_cast<uint8_t>(1u << (key & 7));
      bool on = v == 2 || v == 1;  // every key repeats by default
      control.autoRepeats[key >> 3] = on ? control.autoRepeats[key >> 3] | bit : control.autoRepeats[key >> 3] & ~bit;
    } else {
      control.autoRepeat = v == 2 ? DefaultKeyboardControl.autoRepeat != 0 : v == 1;
    }
  }
  // Stored before the device callback runs, so the callback sees the complete new settings. It
  // runs even when the mask was 0.
  feedback->values = control;
  if (feedback->control) feedback->control(keyboard, &feedback->values);
  return client->status;
}

int HandleGetKeyboardControl(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  InputDevice* keyboard = CoreKeyboardDevice();
  KeyboardFeedback* feedback = keyboard ? keyboard->keyboardFeedback : nullptr;
  if (!feedback) return BadImplementation;
  const KeyboardControl& c = feedback->values;
  uint8_t reply[52];
  // The 32-byte repeat table starts at byte 20 and ends at byte 51, so 20 bytes lie beyond the
  // fixed 32: a length of 5.
  StartReply(reply, client, 5);
  std::memset(reply + 32, 0, 20);
  reply[1] = c.autoRepeat ? 1 : 0;
  StoreCard32(reply + 8, c.leds);
  reply[12] = static_cast<uint8_t>(c.click);
  reply[13] = static_cast<uint8_t>(c.bell);
  StoreCard16(reply + 14, static_cast<uint16_t>(c.bellPitch));
  StoreCard16(reply + 16, static_cast<uint16_t>(c.bellDuration));
  std::memcpy(reply + 20, c.autoRepeats, 32);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

// A negative percent scales the base down, a positive one moves it toward 100. From base 50, -50
// gives 50 - 25 = 25, +50 gives 50 - 25 + 50 = 75 and +100 gives 100.
int BellVolume(int base, int percent) {
  return percent < 0 ? base + base * percent / 100 : base - base * percent / 100 + percent;
}

int HandleBell(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  int percent = static_cast<int8_t>(client->request[1]);
  if (percent < -100 || percent > 100) return Fail(client, BadValue, static_cast<uint32_t>(percent));
  InputDevice* keyboard = CoreKeyboardDevice();
  KeyboardFeedback* feedback = keyboard ? keyboard->keyboardFeedback : nullptr;
  // A keyboard without a bell is not an error; the request then succeeds silently.
  if (feedback && feedback->bell) feedback->bell(BellVolume(feedback->values.bell, percent), keyboard);
  return client->status;
}

int HandleChangePointerControl(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  InputDevice* pointer = CorePointerDevice();
  PointerFeedback* feedback = pointer ? pointer->pointerFeedback : nullptr;
  if (!feedback) return BadImplementation;
  // Read as signed so that -1 can ask for the default.
  int numerator = static_cast<int16_t>(RequestCard16(client, 4));
  int denominator = static_cast<int16_t>(RequestCard16(client, 6));
  int threshold = static_cast<int16_t>(RequestCard16(client, 8));
  uint8_t doAcceleration = client->request[10], doThreshold = client->request[11];
  if (doAcceleration > 1) return Fail(client, BadValue, doAcceleration);
  if (doThreshold > 1) return Fail(client, BadValue, doThreshold);
  PointerControl control = feedback->values;
  // Numbers whose flag is 0 are never examined, so a client may leave anything in them. A
  // numerator of 0 is accepted, but the denominator must be at least 1 because it divides.
  if (doAcceleration) {
    if (numerator == -1) numerator = DefaultPointerControl.numerator;
    else if (numerator < 0) return Fail(client, BadValue, static_cast<uint32_t>(numerator));
    if (denominator == -1) denominator = DefaultPointerControl.denominator;
    else if (denominator < 1) return Fail(client, BadValue, static_cast<uint32_t>(denominator));
    control.numerator = numerator;
    control.denominator = denominator;
  }
  if (doThreshold) {
    if (threshold == -1) threshold = DefaultPointerControl.threshold;
    else if (threshold < 0) return Fail(client, BadValue, static_cast<uint32_t>(threshold));
    control.threshold = threshold;
  }
  // Reached only when all checks passed, so a bad threshold also discards a new acceleration.
  feedback->values = control;
  if (feedback->control) feedback->control(pointer, &feedback->values);
  return client->status;
}

int HandleGetPointerControl(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  InputDevice* pointer = CorePointerDevice();
  PointerFeedback* feedback = pointer ? pointer->pointerFeedback : nullptr;
  if (!feedback) return BadImplementation;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  StoreCard16(reply + 8, static_cast<uint16_t>(feedback->values.numerator));
  StoreCard16(reply + 10, static_cast<uint16_t>(feedback->values.denominator));
  StoreCard16(reply + 12, static_cast<uint16_t>(feedback->values.threshold));
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}

int HandleGetMotionEvents(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  XID id = RequestCard32(client, 4);
  WindowRecord* window = LookupClientWindow(id, client);
  if (!window) return Fail(client, BadWindow, id);
  InputDevice* pointer = CorePointerDevice();
  ValuatorClass* valuator = pointer ? pointer->valuator : nullptr;
  // Done before the time range is looked at, so even a request that matches no events ends the
  // motion hint.
  if (valuator && valuator->motionHintWindow) StopMotionHint(pointer, client);
  ServerTime start = ClientTimeToServerTime(RequestCard32(client, 8));
  ServerTime stop = ClientTimeToServerTime(RequestCard32(client, 12));
  TimeCoord* coords = nullptr;
  int count = 0;
  // A start later than stop or still in the future is no error: the block is skipped and the reply
  // carries zero events.
  if (valuator && CompareTimeStamps(start, stop) <= 0 && CompareTimeStamps(start, ServerClock) <= 0 &&
      valuator->motionBufferSize != 0) {
    if (CompareTimeStamps(stop, ServerClock) > 0) stop = ServerClock;
    coords = static_cast<TimeCoord*>(Xalloc(sizeof(TimeCoord) * static_cast<uint64_t>(valuator->motionBufferSize)));
    if (!coords) return BadAlloc;
    int filled = valuator->motionHistory ? valuator->motionHistory(pointer, coords, start.milliseconds,
                                                                   stop.milliseconds, window->drawable.screen)
                                         : 0;
    if (filled < 0) filled = 0;
    // Keeps the loop below inside the array, which has room for motionBufferSize entries.
    if (static_cast<uint32_t>(filled) > valuator->motionBufferSize) filled = static_cast<int>(valuator->motionBufferSize);
    int bw = window->borderWidth, x = window->drawable.x, y = window->drawable.y;
    for (int i = 0; i < filled; ++i) {
      TimeCoord c = coords[i];
      // The window's area counts with its border. For x = 100, width 50 and border 2, positions 98
      // to 151 are kept.
      if (c.x < x - bw || c.y < y - bw || c.x >= x + window->drawable.width + bw ||
          c.y >= y + window->drawable.height + bw)
        continue;
      // Positions become relative to the window's origin, so a point in the left or top border
      // turns negative: 98 becomes -2.
      c.x = static_cast<int16_t>(c.x - x);
      c.y = static_cast<int16_t>(c.y - y);
      // Compacts in place: count never exceeds i, so no entry is overwritten before it has been
      // read.
      coords[count++] = c;
    }
  }
  // Each event takes 8 bytes, a 32-bit time and two 16-bit coordinates, thus 2 units. Three events
  // give 56 bytes and a length of 6.
  uint64_t size = 32 + 8 * static_cast<uint64_t>(count);
  auto* reply = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(size)));
  if (!reply) {
    Xdealloc(coords);
    return BadAlloc;
  }
  StartReply(reply, client, static_cast<uint32_t>(2 * count));
  StoreCard32(reply + 8, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    StoreCard32(reply + 32 + 8 * i, coords[i].time);
    StoreCard16(reply + 36 + 8 * i, static_cast<uint16_t>(coords[i].x));
    StoreCard16(reply + 38 + 8 * i, static_cast<uint16_t>(coords[i].y));
  }
  WriteReplyToClient(client, static_cast<int>(size), reply);
  Xdealloc(reply);
  Xdealloc(coords);
  return client->status;
}

int HandleQueryKeymap(ClientRecord* client) {
  if (client->requestLength != 1) return BadLength;
  KeyClass* keys = Keys();
  uint8_t reply[40];
  StartReply(reply, client, 2);
  // The bitmap goes out in the layout that KeyIsDown reads, one bit per keycode. It fills bytes 8
  // to 39, which is why the length is 2.
  if (keys) std::memcpy(reply + 8, keys->down, 32);
  else std::memset(reply + 8, 0, 32);
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}
