// The elements whose onWakeup runs after each wait for work, and the font servers' handler pair.
#pragma once
#include <cstdint>

#include "font_path_types.h"
#include "font_status.h"
#include "font_system.h"

struct FontWakeupElementList {
  FontPathElement** elements;
  int count;
  int capacity;
};
extern FontWakeupElementList FontWakeupElements;

// Registers the pair (blockHandler, FontWakeupHandler) once per generation and lists the element.
FontStatus RegisterFontServerWakeup(FontPathElement* element, FontBlockHandler blockHandler);
void UnregisterFontServerWakeup(FontPathElement* element, FontBlockHandler blockHandler, bool dropRegistration);
void FontWakeupHandler(void* data, int waitResult, uint32_t* readMask);
void ResetFontWakeupElements();
