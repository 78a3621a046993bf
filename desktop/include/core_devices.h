// The core keyboard and pointer as the Windows input layer reaches them.
#pragma once
#include <cstdint>

#include "events.h"

struct InputDevice;
using DeviceControlProc = int (*)(InputDevice* device, int request);  // 0 init, 1 on, 2 off, 3 close
using DeviceEventProc = void (*)(WireEvent* events, InputDevice* device, int count);
enum : int { kDeviceInit = 0, kDeviceOn = 1, kDeviceOff = 2, kDeviceClose = 3 };

InputDevice* CreateInputDevice(DeviceControlProc control, bool startAtInit);
void SetCoreKeyboard(InputDevice* device);
void SetCorePointer(InputDevice* device);
InputDevice* CoreKeyboardDevice();
InputDevice* CorePointerDevice();

// Reads of the engine's device record that the input layer needs: whether the device is on, its current
// event procedure, and the core keyboard's key-down bits and modifier map.
bool InputDeviceIsOn(InputDevice* device);
void RunDeviceEventProc(InputDevice* device, WireEvent* events, int count);
bool CoreKeyIsDown(uint8_t keycode);
uint8_t CoreKeyModifiers(uint8_t keycode);

// The device procedures of the back end.
int KeyboardDeviceProc(InputDevice* device, int request);
int PointerDeviceProc(InputDevice* device, int request);
