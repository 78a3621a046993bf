// The engine's input device records: the core keyboard and pointer with their key, button, valuator and
// focus classes, feedbacks (controls), grab and freeze state, and the device life cycle.
#pragma once
#include <cstdint>

#include "events.h"
#include "grabs.h"
#include "x_types.h"

struct InputDevice;
using DeviceControlProc = int (*)(InputDevice* device, int request);  // 0 init, 1 on, 2 off, 3 close
using DeviceEventProc = void (*)(WireEvent* events, InputDevice* device, int count);
enum : int { kDeviceInit = 0, kDeviceOn = 1, kDeviceOff = 2, kDeviceClose = 3 };
constexpr int kMaxInputDevices = 9;

// Key symbols: width symbols per keycode from minKeycode to maxKeycode.
struct KeySymbols {
  uint32_t* map;
  uint8_t minKeycode, maxKeycode;
  int width;
};

struct KeyClass {
  uint8_t down[32];
  KeySymbols symbols;
  int32_t modifierKeyCount[8];
  uint8_t modifierMap[256];  // the modifier bits of each keycode
  uint8_t* modifierKeyMap;  // 8 rows of maxKeysPerModifier keycodes
  uint8_t maxKeysPerModifier;
  uint16_t state;
};

struct ButtonClass {
  uint8_t numButtons;
  uint8_t buttonsDown;
  uint16_t state;  // 0x100 button 1 ... 0x1000 button 5
  uint32_t motionMask;  // ButtonMotion while a button is down
  uint8_t down[32];
  uint8_t map[256];  // physical button to logical; entry 0 unused
};

struct TimeCoord {
  uint32_t time;
  int16_t x, y;
};
// Fills up to size entries between start and stop; the number filled.
using MotionHistoryProc = int (*)(InputDevice* device, TimeCoord* buffer, uint32_t start, uint32_t stop,
                                  ScreenRecord* screen);

struct AxisInfo {
  int32_t resolution, minValue, maxValue;
  int32_t reserved[2];
};
struct ValuatorClass {
  MotionHistoryProc motionHistory;
  uint32_t motionBufferSize;
  WindowRecord* motionHintWindow;
  AxisInfo* axes;
  uint16_t numAxes;
  int32_t* axisValues;
  uint8_t mode;
};

struct FocusClass {
  XID kind;  // kFocusNone, kFocusPointerRoot, kFocusFollowKeyboard, or the focus window's id
  WindowRecord* window;  // the focus window, when kind names one
  int revertTo;  // 0 None, 1 PointerRoot, 2 Parent
  ServerTime time;
  WindowRecord** trace;  // root (0) down to the focus window
  int traceSize;
  int traceCount;
};

struct KeyboardControl {
  int click, bell, bellPitch, bellDuration;
  bool autoRepeat;
  uint8_t autoRepeats[32];
  uint32_t leds;
  uint8_t id;
};
struct PointerControl {
  int numerator, denominator, threshold;
  uint8_t id;
};
using BellProc = void (*)(int percent, InputDevice* device);
using KeyboardControlProc = void (*)(InputDevice* device, KeyboardControl* control);
using PointerControlProc = void (*)(InputDevice* device, PointerControl* control);

struct KeyboardFeedback {
  BellProc bell;
  KeyboardControlProc control;
  KeyboardControl values;
  uint8_t id;
  KeyboardFeedback* next;
};
struct PointerFeedback {
  PointerControlProc control;
  PointerControl values;
  uint8_t id;
  PointerFeedback* next;
};

// Freeze states of a grabbed device.
enum : int {
  kNotGrabbed = 0,
  kThawed = 1,
  kThawedBoth = 2,
  kFreezeNextEvent = 3,
  kFreezeBothNextEvent = 4,
  kFrozenNoEvent = 5,
  kFrozenWithEvent = 6,
  kThawOthers = 7,
};

struct FreezeData {
  bool frozen;
  int state;
  GrabRecord* other;  // another device's grab that freezes this one
  WireEvent* events;  // the saved events of state 6
  int eventCount;
  int eventCapacity;
};

using ActivateGrabProc = void (*)(InputDevice* device, GrabRecord* grab, ServerTime time, bool automatic);
using DeactivateGrabProc = void (*)(InputDevice* device);

struct InputDevice {
  void* devicePrivate;
  DeviceEventProc processInput;  // the current procedure: the real one, or QueueFrozenEvent while frozen
  DeviceEventProc realInputProc;
  DeviceEventProc enqueueInputProc;
  bool on;
  InputDevice* next;
  ServerTime grabTime;
  bool startAtInit;
  DeviceControlProc deviceProc;
  bool initialised;
  GrabRecord* grab;  // points to activeGrab while grabbed
  GrabRecord activeGrab;
  bool fromPassiveGrab;
  uint8_t activatingKey;
  ActivateGrabProc activateGrab;
  DeactivateGrabProc deactivateGrab;
  FreezeData sync;
  KeyClass* key;
  ValuatorClass* valuator;
  ButtonClass* button;
  FocusClass* focus;
  KeyboardFeedback* keyboardFeedback;
  PointerFeedback* pointerFeedback;
};

// What the back end supplies to the engine's input code; the defaults act on nothing.
struct InputBackEndHooks {
  void (*grabHost)(WindowRecord* window);  // a pointer grab became active on the window
  void (*ungrabHost)(WindowRecord* window);
  int (*modifierAllowed)(uint8_t keycode, InputDevice* device);
  bool (*isForeignCapture)();  // another application holds the mouse
};
extern InputBackEndHooks InputHooks;

// ---- Life cycle
InputDevice* CreateInputDevice(DeviceControlProc control, bool startAtInit);
bool EnableInputDevice(InputDevice* device);
bool DisableInputDevice(InputDevice* device);
void CloseInputDevice(InputDevice* device);
void SetCoreKeyboard(InputDevice* device);
void SetCorePointer(InputDevice* device);
InputDevice* CoreKeyboardDevice();
InputDevice* CorePointerDevice();
// The enabled devices (head of the list), then the disabled ones.
InputDevice* EnabledInputDevices();
InputDevice* DisabledInputDevices();
// Forgets every device (the start of a generation).
void ForgetInputDevices();

bool InitKeyboardDevice(InputDevice* device, const KeySymbols* symbols, const uint8_t* modifierMap, BellProc bell,
                        KeyboardControlProc control);
bool InitPointerDevice(InputDevice* device, const uint8_t* map, int buttons, MotionHistoryProc motion,
                       PointerControlProc control, uint32_t motionBufferSize);
bool CreateKeyClass(InputDevice* device, const KeySymbols* symbols, const uint8_t* modifierMap);
bool CreateButtonClass(InputDevice* device, int buttons, const uint8_t* map);
bool CreateValuatorClass(InputDevice* device, MotionHistoryProc motion, int axes, uint32_t motionBufferSize, int mode);
bool CreateFocusClass(InputDevice* device);
bool CreateKeyboardFeedback(InputDevice* device, BellProc bell, KeyboardControlProc control);
bool CreatePointerFeedback(InputDevice* device, PointerControlProc control);
bool SetKeySymbols(KeySymbols* destination, const KeySymbols* source);
bool BuildModifierKeyMap(KeyClass* keys);
void NotifyMappingChange(int request, int firstKeycode, int count);
int CountSetBits(uint32_t word);

// ---- Reads the Windows input layer needs
bool InputDeviceIsOn(InputDevice* device);
void RunDeviceEventProc(InputDevice* device, WireEvent* events, int count);
bool CoreKeyIsDown(uint8_t keycode);
uint8_t CoreKeyModifiers(uint8_t keycode);

// ---- Input processing (event procedures) and focus
void ProcessKeyInput(WireEvent* events, InputDevice* device, int count);
void ProcessPointerInput(WireEvent* events, InputDevice* device, int count);
void QueueFrozenEvent(WireEvent* events, InputDevice* device, int count);
void NoteDeviceTime(WireEvent* event);
extern ServerTime LastDeviceEventTime;
void ReleaseHeldEvents();
void ReplayFrozenEvents();
bool IsReplayingEvents();
ServerTime ReplayTime();
void SetReplayDevice(InputDevice* device, WindowRecord* window);
void DeliverToFocus(InputDevice* device, WireEvent* event, WindowRecord* pointerWindow, int count);
void GenerateEnterLeave(WindowRecord* from, WindowRecord* to, int mode);
// Focus targets are windows or the kinds kFocusNone / kFocusPointerRoot (window null).
void GenerateFocusChange(InputDevice* device, XID fromKind, WindowRecord* from, XID toKind, WindowRecord* to,
                         int mode);
int ChangeInputFocus(ClientRecord* client, InputDevice* device, XID focusId, int revertTo, uint32_t time,
                     bool followAllowed);
// The focus window of the device, FollowKeyboard resolved: the kind, and the window when it names one.
XID DeviceFocus(InputDevice* device, WindowRecord** window);
bool IsInclusiveAncestorWindow(const WindowRecord* ancestor, const WindowRecord* window);

enum : int { kNotifyAncestor = 0, kNotifyVirtual = 1, kNotifyInferior = 2, kNotifyNonlinear = 3,
             kNotifyNonlinearVirtual = 4, kNotifyPointer = 5, kNotifyPointerRoot = 6, kNotifyDetailNone = 7 };
enum : int { kNotifyNormal = 0, kNotifyGrab = 1, kNotifyUngrab = 2, kNotifyWhileGrabbed = 3 };

// The device's motion-hint window lives in the core pointer's valuator class.
WindowRecord* DeviceMotionHintWindow(InputDevice* device);
void ClearDeviceMotionHint(InputDevice* device);
