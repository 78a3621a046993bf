// The 3-D dialog controls library as the shell calls it. Every call succeeds; none changes a control.
#pragma once

// True when the instance is now registered.
bool Ctl3dRegister(void* instance);
// True when the instance's dialogs get 3-D controls (it must be registered).
bool Ctl3dAutoSubclass(void* instance);
// The system colours changed; true when registered.
bool Ctl3dColorChange();
// True when the instance was registered.
bool Ctl3dUnregister(void* instance);
