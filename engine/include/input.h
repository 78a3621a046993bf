// Input devices: what the engine asks of the core keyboard and pointer.
#pragma once
#include <cstdint>

#include "x_types.h"

// The desktop shell's input set-up (keyboard map, core keyboard and pointer); declared here because its
// own header is a Windows one.
void InitInput(int argc, char** argv);

// Success or BadImplementation.
int StartInputDevices();
void CloseAllInputDevices();
uint8_t CoreKeyboardMinKeycode();
uint8_t CoreKeyboardMaxKeycode();
uint32_t CorePointerMotionBufferSize();
