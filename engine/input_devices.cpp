// Input devices: creation, switching on and off, closing, the key, button, valuator and focus classes,
// the keyboard and pointer feedbacks, and MappingNotify.
#include <cstring>
#include <initializer_list>

#include "client.h"
#include "dispatch.h"
#include "heap.h"
#include "input.h"
#include "input_device.h"
#include "protocol_bytes.h"
#include "sprite.h"

// Keeps input devices on a disabled or an enabled list and builds and frees the class records
// hanging from them. CreateInputDevice puts a zeroed device on the disabled list, the Init and
// Create functions attach its classes, and StartInputDevices initialises the disabled devices
// before enabling those marked startAtInit. The shared devices record also names the core keyboard
// and pointer, which must be set by the time StartInputDevices makes its final check.
// CloseAllInputDevices closes and frees the listed devices, while ForgetInputDevices only clears
// the record.
KeyboardControlDefaults DefaultKeyboardControl = {0, 50, 400, 100, 1};
PointerControlDefaults DefaultPointerControl = {2, 1, 4};

namespace {

void NoGrabHost(WindowRecord*) {}
int AnyKeyIsAModifier(uint8_t, InputDevice*) { return 1; }
bool NoForeignCapture() { return false; }

// The keyboard and pointer entries point at devices that also sit on one of the lists, so they own
// nothing. The count covers both lists together.
struct DeviceLists {
  InputDevice* enabled = nullptr;
  InputDevice* disabled = nullptr;
  int count = 0;
  InputDevice* keyboard = nullptr;
  InputDevice* pointer = nullptr;
} devices;

// Walks the links rather than the devices, so removing the head needs no special case. A device
// not on the list leaves it unchanged.
void Unlink(InputDevice** list, InputDevice* device) {
  for (InputDevice** p = list; *p; p = &(*p)->next) {
    if (*p == device) {
      *p = device->next;
      device->next = nullptr;
      return;
    }
  }
}

bool IsOnList(InputDevice* list, InputDevice* device) {
  for (InputDevice* d = list; d; d = d->next)
    if (d == device) return true;
  return false;
}

// Also serves half-built classes from CreateKeyClass, and accepts null because a device may have
// no key class.
void FreeKeyClass(KeyClass* keys) {
  if (!keys) return;
  Xdealloc(keys->symbols.map);
  Xdealloc(keys->modifierKeyMap);
  Xdealloc(keys);
}

// The newest feedback is at the head and carries the highest id, so ids run 0, 1, 2 in order of
// creation.
uint8_t NextFeedbackId(uint8_t headId, bool hasHead) { return hasHead ? static_cast<uint8_t>(headId + 1) : 0; }

}  // namespace

// These defaults make the hooks callable before a back end replaces them: the window hooks do
// nothing, any key may be a modifier, and no foreign capture is reported.
InputBackEndHooks InputHooks = {NoGrabHost, NoGrabHost, AnyKeyIsAModifier, NoForeignCapture};

// Each pass clears the lowest set bit, so the loop runs once per set bit: 10110 becomes 10100,
// 10000, then 0, giving 3.
int CountSetBits(uint32_t word) {
  int n = 0;
  for (; word; word &= word - 1) ++n;
  return n;
}

// Returns null at the device limit or when memory runs out. The new device goes to the head of the
// disabled list and stays unusable until its control procedure has accepted kDeviceInit.
InputDevice* CreateInputDevice(DeviceControlProc control, bool startAtInit) {
  if (devices.count >= kMaxInputDevices) return nullptr;
  auto* device = static_cast<InputDevice*>(Xalloc(sizeof(InputDevice)));
  if (!device) return nullptr;
  std::memset(device, 0, sizeof *device);
  device->deviceProc = control;
  device->startAtInit = startAtInit;
  device->enqueueInputProc = QueueFrozenEvent;
  device->next = devices.disabled;
  devices.disabled = device;
  ++devices.count;
  return device;
}

// Moves the device only after its control procedure has accepted kDeviceOn, so a refusal leaves it
// on the disabled list. A device that is already enabled also gets false.
bool EnableInputDevice(InputDevice* device) {
  if (!IsOnList(devices.disabled, device) || !device->initialised) return false;
  if (device->deviceProc(device, kDeviceOn) != 0) return false;
  Unlink(&devices.disabled, device);
  device->next = devices.enabled;
  devices.enabled = device;
  return true;
}

// Unlike enabling, the result of kDeviceOff is ignored: the device changes lists either way.
bool DisableInputDevice(InputDevice* device) {
  if (!IsOnList(devices.enabled, device)) return false;
  device->deviceProc(device, kDeviceOff);
  Unlink(&devices.enabled, device);
  device->next = devices.disabled;
  devices.disabled = device;
  return true;
}

int StartInputDevices() {
  for (InputDevice* d = devices.disabled; d; d = d->next) d->initialised = d->deviceProc(d, kDeviceInit) == 0;
  // EnableInputDevice relinks the device into the other list, so its next pointer must be saved
  // first. A device that fails to enable simply stays disabled.
  for (InputDevice* d = devices.disabled; d;) {
    InputDevice* next = d->next;
    if (d->initialised && d->startAtInit) EnableInputDevice(d);
    d = next;
  }
  // The server can't run without both core devices switched on; a failure of any other device is
  // tolerated.
  if (!devices.keyboard || !devices.pointer || !IsOnList(devices.enabled, devices.keyboard) ||
      !IsOnList(devices.enabled, devices.pointer))
    return BadImplementation;
  return Success;
}

// Does not unlink the device, so the caller must already have taken it off its list. The control
// procedure gets kDeviceClose while the classes still exist, and only if kDeviceInit succeeded.
void CloseInputDevice(InputDevice* device) {
  if (device->initialised) device->deviceProc(device, kDeviceClose);
  FreeKeyClass(device->key);
  // The axes and their values lie in the same block as the valuator class, so this one call
  // releases all three.
  Xdealloc(device->valuator);
  Xdealloc(device->button);
  if (device->focus) {
    Xdealloc(device->focus->trace);
    Xdealloc(device->focus);
  }
  for (KeyboardFeedback* k = device->keyboardFeedback; k;) {
    KeyboardFeedback* next = k->next;
    Xdealloc(k);
    k = next;
  }
  for (PointerFeedback* p = device->pointerFeedback; p;) {
    PointerFeedback* next = p->next;
    Xdealloc(p);
    p = next;
  }
  Xdealloc(device->sync.events);
  Xdealloc(device);
}

void CloseAllInputDevices() {
  ResetSprite();
  for (InputDevice** list : {&devices.enabled, &devices.disabled}) {
    // Each device leaves the list before it is freed, so the list head never points at released
    // memory. Enabled devices get kDeviceClose here without a kDeviceOff first.
    while (InputDevice* d = *list) {
      *list = d->next;
      CloseInputDevice(d);
    }
  }
  devices = DeviceLists{};
}

// Frees nothing, so devices that still need closing must go through CloseAllInputDevices first.
void ForgetInputDevices() { devices = DeviceLists{}; }

// Both procedure fields start out the same, so realInputProc still names the real handler if
// processInput is later replaced. The device must already exist; this doesn't add it to a list.
void SetCoreKeyboard(InputDevice* device) {
  devices.keyboard = device;
  device->realInputProc = device->processInput = ProcessKeyInput;
  device->activateGrab = StartKeyboardGrab;
  device->deactivateGrab = EndKeyboardGrab;
}

void SetCorePointer(InputDevice* device) {
  devices.pointer = device;
  device->realInputProc = device->processInput = ProcessPointerInput;
  device->activateGrab = StartPointerGrab;
  device->deactivateGrab = EndPointerGrab;
}

InputDevice* CoreKeyboardDevice() { return devices.keyboard; }
InputDevice* CorePointerDevice() { return devices.pointer; }
InputDevice* EnabledInputDevices() { return devices.enabled; }
InputDevice* DisabledInputDevices() { return devices.disabled; }

// Copies the rows of src into the keycode range of dst, which never changes. A range reaching
// outside dst, a width below 1 or a failed allocation returns false with dst untouched.
bool SetKeySymbols(KeySymbols* dst, const KeySymbols* src) {
  if (src->minKeycode < dst->minKeycode || src->maxKeycode > dst->maxKeycode || src->width <= 0) return false;
  int rows = src->maxKeycode - src->minKeycode + 1;
  // When the rows fit, they are overwritten in place and the rest of each row is zeroed, so no
  // symbols of the earlier mapping remain beyond src->width.
  if (src->width <= dst->width && dst->map) {
    for (int i = 0; i < rows; ++i) {
      uint32_t* row = dst->map + static_cast<size_t>(src->minKeycode - dst->minKeycode + i) * dst->width;
      std::memcpy(row, src->map + static_cast<size_t>(i) * src->width, sizeof(uint32_t) * src->width);
      std::memset(row + src->width, 0, sizeof(uint32_t) * (dst->width - src->width));
    }
    return true;
  }
  // Otherwise the whole table is rebuilt with wider rows. For dst keycodes 8 to 255 at width 2 and
  // src starting at keycode 10 with width 4, the new map has 248 rows of 4, and the first src row
  // lands at index (10 - 8) * 4 = 8.
  int width = src->width > dst->width ? src->width : dst->width;
  int dstRows = dst->maxKeycode - dst->minKeycode + 1;
  uint64_t bytes = static_cast<uint64_t>(dstRows) * width * sizeof(uint32_t);
  auto* map = static_cast<uint32_t*>(Xalloc(static_cast<size_t>(bytes)));
  if (!map) return false;
  std::memset(map, 0, static_cast<size_t>(bytes));
  // Old rows are copied one at a time because the row length has changed. Keycodes that src
  // doesn't cover keep their symbols this way.
  if (dst->map) {
    for (int i = 0; i < dstRows; ++i)
      std::memcpy(map + static_cast<size_t>(i) * width, dst->map + static_cast<size_t>(i) * dst->width,
                  sizeof(uint32_t) * dst->width);
    Xdealloc(dst->map);
  }
  dst->map = map;
  dst->width = width;
  for (int i = 0; i < rows; ++i)
    std::memcpy(map + static_cast<size_t>(src->minKeycode - dst->minKeycode + i) * width,
                src->map + static_cast<size_t>(i) * src->width, sizeof(uint32_t) * src->width);
  return true;
}

// Turns the per-keycode modifier bits into a table of 8 equal rows, one per modifier, padded with
// zeros. With keys 50 and 62 on bit 0 and key 37 on bit 2, rows are 2 long: map[0] is 50, map[1]
// is 62 and map[4] is 37.
bool BuildModifierKeyMap(KeyClass* keys) {
  int counts[8] = {};
  for (int k = 8; k < 256; ++k)
    for (int bit = 0; bit < 8; ++bit)
      if (keys->modifierMap[k] & (1 << bit)) ++counts[bit];
  int perModifier = 0;
  for (int c : counts) perModifier = c > perModifier ? c : perModifier;
  // The extra byte keeps the request above zero when no key is a modifier.
  auto* map = static_cast<uint8_t*>(Xalloc(8 * perModifier + 1));
  if (!map) return false;
  std::memset(map, 0, 8 * perModifier + 1);
  int filled[8] = {};
  for (int k = 8; k < 256; ++k)
    for (int bit = 0; bit < 8; ++bit)
      if (keys->modifierMap[k] & (1 << bit)) map[bit * perModifier + filled[bit]++] = static_cast<uint8_t>(k);
  // The old table is released only once the new one is complete, so a failed allocation leaves the
  // class as it was.
  Xdealloc(keys->modifierKeyMap);
  keys->modifierKeyMap = map;
  keys->maxKeysPerModifier = static_cast<uint8_t>(perModifier);
  return true;
}

// Sets the keycode range before calling SetKeySymbols, which would otherwise refuse the symbols as
// out of range. The class is attached only when complete; on failure device->key is unchanged.
bool CreateKeyClass(InputDevice* device, const KeySymbols* symbols, const uint8_t* modifierMap) {
  auto* keys = static_cast<KeyClass*>(Xalloc(sizeof(KeyClass)));
  if (!keys) return false;
  std::memset(keys, 0, sizeof *keys);
  keys->symbols.minKeycode = symbols->minKeycode;
  keys->symbols.maxKeycode = symbols->maxKeycode;
  if (modifierMap) std::memcpy(keys->modifierMap, modifierMap, sizeof keys->modifierMap);
  if (!SetKeySymbols(&keys->symbols, symbols) || !BuildModifierKeyMap(keys)) {
    FreeKeyClass(keys);
    return false;
  }
  device->key = keys;
  return true;
}

// Buttons are numbered from 1, so map[0] is not read and map must hold buttons + 1 entries. The
// limit of 255 is what numButtons can store.
bool CreateButtonClass(InputDevice* device, int buttons, const uint8_t* map) {
  if (buttons < 0 || buttons > 255) return false;
  auto* b = static_cast<ButtonClass*>(Xalloc(sizeof(ButtonClass)));
  if (!b) return false;
  std::memset(b, 0, sizeof *b);
  b->numButtons = static_cast<uint8_t>(buttons);
  for (int i = 1; i <= buttons; ++i) b->map[i] = map[i];
  device->button = b;
  return true;
}

// Allocates one block holding the class, then the AxisInfo array, then one int32_t per axis. The
// two pointers lead into that block and must not be freed on their own.
bool CreateValuatorClass(InputDevice* device, MotionHistoryProc motion, int axes, uint32_t motionBufferSize,
                         int mode) {
  if (axes < 0 || axes > 255) return false;
  size_t bytes = sizeof(ValuatorClass) + axes * (sizeof(AxisInfo) + sizeof(int32_t));
  auto* v = static_cast<ValuatorClass*>(Xalloc(bytes));
  if (!v) return false;
  std::memset(v, 0, bytes);
  v->motionHistory = motion;
  v->motionBufferSize = motionBufferSize;
  v->numAxes = static_cast<uint16_t>(axes);
  v->axes = reinterpret_cast<AxisInfo*>(v + 1);
  v->axisValues = reinterpret_cast<int32_t*>(v->axes + axes);
  v->mode = static_cast<uint8_t>(mode);
  device->valuator = v;
  return true;
}

// The focus starts at PointerRoot, so keys go to the window under the pointer until a client sets
// a focus.
bool CreateFocusClass(InputDevice* device) {
  auto* f = static_cast<FocusClass*>(Xalloc(sizeof(FocusClass)));
  if (!f) return false;
  std::memset(f, 0, sizeof *f);
  f->kind = kFocusPointerRoot;
  f->time = ServerClock;
  device->focus = f;
  return true;
}

// Adds a feedback with the current default settings, so changing the defaults later doesn't affect
// it.
bool CreateKeyboardFeedback(InputDevice* device, BellProc bell, KeyboardControlProc control) {
  auto* k = static_cast<KeyboardFeedback*>(Xalloc(sizeof(KeyboardFeedback)));
  if (!k) return false;
  std::memset(k, 0, sizeof *k);
  k->bell = bell;
  k->control = control;
  k->values.click = DefaultKeyboardControl.click;
  k->values.bell = DefaultKeyboardControl.bell;
  k->values.bellPitch = DefaultKeyboardControl.bellPitch;
  k->values.bellDuration = DefaultKeyboardControl.bellDuration;
  k->values.autoRepeat = DefaultKeyboardControl.autoRepeat != 0;
  KeyboardFeedback* head = device->keyboardFeedback;
  k->id = NextFeedbackId(head ? head->id : 0, head != nullptr);
  k->values.id = k->id;
  k->next = head;
  device->keyboardFeedback = k;
  // Called last, when the feedback is linked and its values are filled in, so the driver applies
  // the settings at once.
  if (control) control(device, &k->values);
  return true;
}

bool CreatePointerFeedback(InputDevice* device, PointerControlProc control) {
  auto* p = static_cast<PointerFeedback*>(Xalloc(sizeof(PointerFeedback)));
  if (!p) return false;
  std::memset(p, 0, sizeof *p);
  p->control = control;
  p->values.numerator = DefaultPointerControl.numerator;
  p->values.denominator = DefaultPointerControl.denominator;
  p->values.threshold = DefaultPointerControl.threshold;
  PointerFeedback* head = device->pointerFeedback;
  p->id = NextFeedbackId(head ? head->id : 0, head != nullptr);
  p->values.id = p->id;
  p->next = head;
  device->pointerFeedback = p;
  if (control) control(device, &p->values);
  return true;
}

// Stops at the first class that can't be made. Classes already attached stay on the device and are
// released by CloseInputDevice.
bool InitKeyboardDevice(InputDevice* device, const KeySymbols* symbols, const uint8_t* modifierMap, BellProc bell,
                        KeyboardControlProc control) {
  return CreateKeyClass(device, symbols, modifierMap) && CreateFocusClass(device) &&
         CreateKeyboardFeedback(device, bell, control);
}

// The core pointer always gets two axes. As with the keyboard, a failure leaves the earlier
// classes attached.
bool InitPointerDevice(InputDevice* device, const uint8_t* map, int buttons, MotionHistoryProc motion,
                       PointerControlProc control, uint32_t motionBufferSize) {
  return CreateButtonClass(device, buttons, map) && CreateValuatorClass(device, motion, 2, motionBufferSize, 0) &&
         CreatePointerFeedback(device, control);
}

// Without a core keyboard this and the next function report 8 to 255, the full range X allows for
// keycodes.
uint8_t CoreKeyboardMinKeycode() {
  InputDevice* k = devices.keyboard;
  return k && k->key ? k->key->symbols.minKeycode : 8;
}
uint8_t CoreKeyboardMaxKeycode() {
  InputDevice* k = devices.keyboard;
  return k && k->key ? k->key->symbols.maxKeycode : 255;
}
uint32_t CorePointerMotionBufferSize() {
  InputDevice* p = devices.pointer;
  return p && p->valuator ? p->valuator->motionBufferSize : 0;
}

void NotifyMappingChange(int request, int firstKeycode, int count) {
  WireEvent event = {};
  event.bytes[0] = 34;  // MappingNotify
  event.bytes[4] = static_cast<uint8_t>(request);
  // Only a keyboard mapping change carries a keycode range; for modifier and pointer changes these
  // bytes stay zero.
  if (request == 1) {
    event.bytes[5] = static_cast<uint8_t>(firstKeycode);
    event.bytes[6] = static_cast<uint8_t>(count);
  }
  for (int slot = 1; slot < ClientTableEnd; ++slot) {
    ClientRecord* client = ClientTable[slot];
    if (!client || client->gone || client->requestTable == InitialRequestTable) continue;
    // The sequence number belongs to the receiving client, so it is stored afresh in the shared
    // event before each write.
    StoreCard16(event.bytes + 2, client->sequence);
    WriteClientEvents(client, 1, &event);
  }
}

// Reads the device's own flag and not its list; moving a device between lists doesn't set the flag
// here.
bool InputDeviceIsOn(InputDevice* device) { return device && device->on; }
// Uses whichever handler is installed at the moment; with none the events are dropped.
void RunDeviceEventProc(InputDevice* device, WireEvent* events, int count) {
  if (device->processInput) device->processInput(events, device, count);
}
// The key state is a bitmap with 8 keycodes to a byte: keycode 38 is bit 6 of byte 4.
bool CoreKeyIsDown(uint8_t keycode) {
  InputDevice* k = devices.keyboard;
  return k && k->key && (k->key->down[keycode >> 3] & (1u << (keycode & 7)));
}
uint8_t CoreKeyModifiers(uint8_t keycode) {
  InputDevice* k = devices.keyboard;
  return k && k->key ? k->key->modifierMap[keycode] : 0;
}
