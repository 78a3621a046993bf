// The elements whose input is read after each wait for work (font servers), and the handler pair that
// reads it.
#include "font_wakeup.h"

#include "font_path.h"
#include "font_server.h"
#include "font_system.h"
#include "heap.h"

// Keeps one block and wakeup handler pair installed with the font engine and, after a wait, passes
// the outcome to the elements listed here. Registering installs the pair if none counts as
// installed, then lists the element; unregistering delists it and, on request, drops the pair. The
// handler works from a held copy of the list, since the calls it makes may change the list.
FontWakeupElementList FontWakeupElements = {nullptr, 0, 0};

namespace {

// Either 0 or 1: one handler pair serves all elements, so this counts the installed pair and not
// the elements.
int registrations = 0;
uint32_t registeredGeneration = 0;

uint32_t CurrentGeneration() {
  return FontEngine && FontEngine->serverGeneration ? FontEngine->serverGeneration() : 0;
}

int ListedAt(const FontPathElement* element) {
  for (int i = 0; i < FontWakeupElements.count; ++i)
    if (FontWakeupElements.elements[i] == element) return i;
  return -1;
}

bool AppendElement(FontPathElement* element) {
  FontWakeupElementList& list = FontWakeupElements;
  if (list.count == list.capacity) {
    int capacity = list.capacity + 4;
    auto* grown = static_cast<FontPathElement**>(
        Xrealloc(list.elements, static_cast<uint32_t>(capacity) * sizeof(FontPathElement*)));
    if (!grown) return false;
    list.elements = grown;
    list.capacity = capacity;
  }
  list.elements[list.count++] = element;
  return true;
}

}  // namespace

FontStatus RegisterFontServerWakeup(FontPathElement* element, FontBlockHandler blockHandler) {
  // A pair installed under another server generation no longer counts, so the first registration
  // in a new generation installs it again.
  if (CurrentGeneration() != registeredGeneration) {
    registrations = 0;
    registeredGeneration = CurrentGeneration();
  }
  if (registrations == 0) {
    if (!FontEngine || !FontEngine->addBlockWakeupHandlers ||
        !FontEngine->addBlockWakeupHandlers(blockHandler, FontWakeupHandler, nullptr))
      return FontAllocFailed;
    registrations = 1;
  }
  if (ListedAt(element) < 0 && !AppendElement(element)) return FontAllocFailed;
  return FontOk;
}

void UnregisterFontServerWakeup(FontPathElement* element, FontBlockHandler blockHandler, bool dropRegistration) {
  if (dropRegistration && registrations > 0 && --registrations == 0 && FontEngine &&
      FontEngine->removeBlockWakeupHandlers)
    FontEngine->removeBlockWakeupHandlers(blockHandler, FontWakeupHandler, nullptr);
  int at = ListedAt(element);
  if (at < 0) return;
  // Closing the gap keeps the order: taking B out of A, B, C leaves A, C.
  for (int i = at + 1; i < FontWakeupElements.count; ++i) FontWakeupElements.elements[i - 1] = FontWakeupElements.elements[i];
  --FontWakeupElements.count;
}

void FontWakeupHandler(void*, int waitResult, uint32_t* readMask) {
  // A handler may give an element up (and with it its place in the list), so the list is walked from a
  // copy, and each element is held while its input is read.
  int count = FontWakeupElements.count;
  if (count == 0) return;
  auto* copy = static_cast<FontPathElement**>(Xalloc(static_cast<uint32_t>(count) * sizeof(FontPathElement*)));
  if (!copy) return;
  // All elements are held before the first handler runs, because that handler may give up one that
  // comes later in the copy.
  for (int i = 0; i < count; ++i) {
    copy[i] = FontWakeupElements.elements[i];
    HoldFontPathElement(copy[i]);
  }
  for (int i = 0; i < count; ++i) {
    // An element delisted by an earlier turn of this loop is skipped here but still gets its
    // release below.
    if (ListedAt(copy[i]) < 0) continue;
    if (waitResult < 0)
      CheckFontServerSocket(copy[i]);
    else if (const auto* type = TypeOfElement(copy[i]); type->onWakeup)
      type->onWakeup(copy[i], readMask ? *readMask : 0);
  }
  for (int i = 0; i < count; ++i) ReleaseFontPathElement(copy[i], false);
  Xdealloc(copy);
}

void ResetFontWakeupElements() {
  Xdealloc(FontWakeupElements.elements);
  FontWakeupElements = {nullptr, 0, 0};
}
