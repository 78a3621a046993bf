// The conversions between X selection targets and Windows clipboard formats: text really converted, the
// computed targets (TIMESTAMP, TARGETS, LENGTH, MULTIPLE, _SUN_SELN_YIELD) answered from the bridge's state.
// Every conversion is done in one piece; INCR is never offered.
#include <cstring>

#include "clipboard_bridge.h"
#include "heap.h"
#include "host_window.h"
#include "properties.h"
#include "protocol_bytes.h"
#include "selections.h"
#include "window_manager_hooks.h"

namespace {

// Holds a linked list of converters, one per X target, and runs them in both directions. Clipboard
// to X is looked up by the requested target, X to clipboard by the type of the property. MULTIPLE
// goes back through ClipboardToProperty or PropertyToClipboard for its pairs, and LENGTH runs
// another converter to count its items. Registration must come first, as it also fills the atoms
// that the MULTIPLE checks compare with. Converters return 0 for success and -1 for failure, and
// data they hand out becomes the caller's to free.
ClipboardConverter* converters = nullptr;

const char* const kComputedNames[] = {"MULTIPLE", "TIMESTAMP", "TARGETS", "LENGTH", "_SUN_SELN_YIELD"};
// The order must match kComputedNames, since these values index both the names and computedAtoms.
enum { kMultiple, kTimestamp, kTargets, kLength, kSunSelnYield, kComputedCount };
Atom computedAtoms[kComputedCount];

Atom Intern(const char* name) { return AtomForName(name, static_cast<uint32_t>(std::strlen(name)), true); }

// A count of 0 still allocates 4 bytes, so that a null result means out of memory and not an empty
// list.
uint8_t* WordsBlock(const uint32_t* words, uint32_t count) {
  auto* block = static_cast<uint8_t*>(Xalloc(count ? count * 4u : 4u));
  if (block && count) std::memcpy(block, words, count * 4u);
  return block;
}

int AnswerWords(const uint32_t* words, uint32_t count, uint8_t** data, int* format, uint32_t* itemCount) {
  *data = WordsBlock(words, count);
  if (!*data) return -1;
  *format = 32;
  *itemCount = count;
  return 0;
}

// ---- Text

int TextToX(ClipboardConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* count, Atom) {
  OpenedClipboard clipboard;
  if (!clipboard.open) return -1;
  // This handle stays the property of the clipboard: it is locked and unlocked here but must not
  // be freed.
  HANDLE handle = GetClipboardData(CF_TEXT);
  if (!handle) return -1;
  const char* text = static_cast<const char*>(GlobalLock(handle));
  if (!text) return -1;
  // A text without its NUL is read no further than its block.
  SIZE_T blockSize = GlobalSize(handle);
  uint32_t size = static_cast<uint32_t>(strnlen(text, blockSize > 0xFFFFFFF0u ? 0xFFFFFFF0u : blockSize));
  auto* out = static_cast<char*>(Xalloc(size ? size : 1));
  if (out) *count = TextWithoutCarriageReturns(text, size, out);
  GlobalUnlock(handle);
  if (!out) return -1;
  *data = reinterpret_cast<uint8_t*>(out);
  *format = 8;
  return 0;
}

// Builds the finished block before opening the clipboard, so that other programs are shut out only
// briefly.
int TextToClipboard(ClipboardConverter*, WindowRecord*, const uint8_t* data, int format, uint32_t count, Atom) {
  // The property's own length bounds the text, never a terminator.
  uint64_t size64 = static_cast<uint64_t>(count) * static_cast<uint64_t>(format / 8);
  // The limit leaves room for the worst case. Text of 0x7FFFFFFF newlines doubles, and with the
  // NUL it needs 0xFFFFFFFF bytes, which still fits in 32 bits.
  if (size64 > 0x7FFFFFFFu || (size64 && !data)) return -1;
  auto size = static_cast<uint32_t>(size64);
  uint64_t converted = TextWithCarriageReturnsSize(data, size);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(converted + 1));
  if (!block) return -1;
  auto* out = static_cast<char*>(GlobalLock(block));
  if (!out) {
    GlobalFree(block);
    return -1;
  }
  TextWithCarriageReturns(data, size, out);
  out[converted] = '\0';
  GlobalUnlock(block);
  OpenedClipboard clipboard;
  // After a successful SetClipboardData the block belongs to Windows and must not be freed. On
  // failure it is still ours, hence the GlobalFree below.
  if (clipboard.open && SetClipboardData(CF_TEXT, block)) return 0;
  GlobalFree(block);
  return -1;
}

int TextAvailable(ClipboardConverter*) { return IsClipboardFormatAvailable(CF_TEXT) ? 0 : -1; }

// ---- Computed targets

int Never(ClipboardConverter*) { return -1; }
int Always(ClipboardConverter*) { return 0; }
int NoClipboardForm(ClipboardConverter*, WindowRecord*, const uint8_t*, int, uint32_t, Atom) { return -1; }

// The time is the one TakeBridgedSelection stored; without a selection record the answer is 0.
int TimestampToX(ClipboardConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* count, Atom) {
  SelectionRecord* record = FindSelectionRecord(BridgedAtom);
  uint32_t time = record ? record->lastTimeChanged.milliseconds : 0;
  return AnswerWords(&time, 1, data, format, count);
}

// Lists the targets that can be converted right now, last registered first. With just text on the
// clipboard, the converters registered here give TIMESTAMP, STRING and MULTIPLE. The list stops at
// the 32 places of the array.
int TargetsToX(ClipboardConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* count, Atom) {
  uint32_t atoms[32];
  uint32_t n = 0;
  for (ClipboardConverter* c = converters; c && n < 32; c = c->next)
    if (c->canConvert(c) == 0) atoms[n++] = c->target;
  return AnswerWords(atoms, n, data, format, count);
}

// Leaves out the computed targets, which keeps LengthToX from calling itself.
bool IsDataTarget(Atom target) {
  static const char* const kNames[] = {"STRING", "PIXMAP", "BITMAP", "DRAWABLE"};
  for (const char* name : kNames)
    if (target == AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false)) return true;
  return false;
}

// Runs the data converters in list order until one succeeds, then keeps its item count and frees
// its data. For the text "a\r\nb" the answer is 3, as the carriage return is dropped.
int LengthToX(ClipboardConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count,
              Atom property) {
  for (ClipboardConverter* c = converters; c; c = c->next) {
    if (!IsDataTarget(c->target)) continue;
    uint8_t* converted = nullptr;
    int convertedFormat = 0;
    uint32_t items = 0;
    if (c->clipboardToX(c, requestor, &converted, &convertedFormat, &items, property) != 0) continue;
    Xdealloc(converted);
    return AnswerWords(&items, 1, data, format, count);
  }
  return -1;
}

// The pairs of a MULTIPLE list; null when the property is missing or not a list of atom pairs.
uint32_t* MultiplePairs(WindowRecord* window, Atom property, uint32_t* pairCount) {
  PropertyRecord* list = FindWindowProperty(window, property);
  if (!list || list->format != 32 || list->length < 2 || !list->data) return nullptr;
  *pairCount = list->length / 2;
  return reinterpret_cast<uint32_t*>(list->data);
}

// A pair that names MULTIPLE again, or the list's own property, would convert the list into itself without end.
bool PairRecurses(uint32_t target, uint32_t pairProperty, Atom listProperty) {
  return target == computedAtoms[kMultiple] || pairProperty == listProperty;
}

int MultipleToX(ClipboardConverter*, WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count,
                Atom property) {
  uint32_t pairCount = 0;
  const uint32_t* pairs = MultiplePairs(requestor, property, &pairCount);
  if (!pairs) return -1;
  // Works on a copy because the answer becomes the new data of the same property, whose old block
  // is freed at that point.
  uint32_t* answer = reinterpret_cast<uint32_t*>(WordsBlock(pairs, pairCount * 2));
  if (!answer) return -1;
  for (uint32_t i = 0; i < pairCount; ++i) {
    uint32_t target = answer[2 * i], pairProperty = answer[2 * i + 1];
    bool ok = pairProperty != kAtomNone && !PairRecurses(target, pairProperty, property) &&
              ClipboardToProperty(requestor, pairProperty, target);
    // A failed pair gets the property None and the rest go on. With just text on the clipboard,
    // (STRING, P), (PIXMAP, Q) is answered as (STRING, P), (PIXMAP, None).
    if (!ok) answer[2 * i + 1] = kAtomNone;
  }
  *data = reinterpret_cast<uint8_t*>(answer);
  *format = 32;
  *count = pairCount * 2;
  return 0;
}

int MultipleToClipboard(ClipboardConverter*, WindowRecord* window, const uint8_t* data, int format, uint32_t count,
                        Atom) {
  if (format != 32 || !data) return -1;
  int converted = 0;
  // Testing i + 1 against count skips an unpaired last atom and does nothing for an empty list.
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    uint32_t target = LoadCard32(data + 4u * i), pairProperty = LoadCard32(data + 4u * (i + 1));
    // None marks a pair the selection owner could not convert. One pair that reaches the clipboard
    // is enough for success.
    if (pairProperty == kAtomNone || target == computedAtoms[kMultiple]) continue;
    if (PropertyToClipboard(window, pairProperty, target)) ++converted;
  }
  return converted ? 0 : -1;
}

int MultipleAvailable(ClipboardConverter*) {
  static const char* const kNames[] = {"STRING", "PIXMAP", "BITMAP", "COLORMAP"};
  for (const char* name : kNames)
    if (CountConvertible(AtomForName(name, static_cast<uint32_t>(std::strlen(name)), false)) > 0) return 0;
  return -1;
}

// Asking for this target makes the server give up the selection: the owner window is cleared
// without a SelectionClear, and the answer is the single word 1.
int YieldToX(ClipboardConverter*, WindowRecord*, uint8_t** data, int* format, uint32_t* count, Atom) {
  if (SelectionRecord* record = FindSelectionRecord(BridgedAtom)) {
    record->ownerWindowId = 0;
    record->ownerWindow = nullptr;
  }
  uint32_t one = 1;
  return AnswerWords(&one, 1, data, format, count);
}

ClipboardConverter* FindConverter(Atom target) {
  for (ClipboardConverter* c = converters; c; c = c->next)
    if (c->target == target) return c;
  return nullptr;
}

}  // namespace

// Holds the clipboard open for the life of the object, so early returns close it too. Check open
// before use. Do not nest two of these: the inner one would close the clipboard under the outer.
// That is why MultipleToX and LengthToX open nothing and leave it to the converters they call.
OpenedClipboard::OpenedClipboard() : open(OpenClipboard(RootWindow) != 0) {}
OpenedClipboard::~OpenedClipboard() {
  if (open) CloseClipboard();
}

// ---- Text conversions

uint32_t TextWithoutCarriageReturns(const char* text, uint32_t size, char* out) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < size; ++i)
    if (text[i] != '\r') out[n++] = text[i];
  return n;
}

// Must count exactly what TextWithCarriageReturns writes, as the block is sized from it: "a\nb" is
// 3 bytes and gives 4. The 64-bit sum cannot overflow when the text doubles.
uint64_t TextWithCarriageReturnsSize(const uint8_t* text, uint32_t size) {
  uint64_t n = size;
  for (uint32_t i = 0; i < size; ++i)
    if (text[i] == '\n') ++n;
  return n;
}

void TextWithCarriageReturns(const uint8_t* text, uint32_t size, char* out) {
  for (uint32_t i = 0; i < size; ++i) {
    if (text[i] == '\n') *out++ = '\r';
    *out++ = static_cast<char>(text[i]);
  }
}

// ---- The registry

void RegisterClipboardConverter(Atom target, int16_t windowsFormat, uint16_t xFormat,
                                decltype(ClipboardConverter::clipboardToX) toX,
                                decltype(ClipboardConverter::xToClipboard) toClipboard,
                                decltype(ClipboardConverter::canConvert) canConvert) {
  auto* c = static_cast<ClipboardConverter*>(Xalloc(sizeof(ClipboardConverter)));
  if (!c) return;
  *c = ClipboardConverter{target, xFormat, windowsFormat, toX, toClipboard, canConvert, converters};
  converters = c;
}

void RemoveClipboardConverter(Atom target) {
  // Walking the links rather than the nodes lets the first converter be removed like any other.
  // One call removes one entry.
  for (ClipboardConverter** link = &converters; *link; link = &(*link)->next) {
    if ((*link)->target != target) continue;
    ClipboardConverter* gone = *link;
    *link = gone->next;
    Xdealloc(gone);
    return;
  }
}

void RegisterClipboardConverters() {
  // Filled before the calls below, which take their targets from this array.
  for (int i = 0; i < kComputedCount; ++i) computedAtoms[i] = Intern(kComputedNames[i]);
  RegisterClipboardConverter(computedAtoms[kMultiple], -1, 32, MultipleToX, MultipleToClipboard, MultipleAvailable);
  RegisterClipboardConverter(kAtomString, CF_TEXT, 8, TextToX, TextToClipboard, TextAvailable);
  RegisterClipboardConverter(computedAtoms[kTimestamp], -1, 32, TimestampToX, NoClipboardForm, Always);
  RegisterClipboardConverter(computedAtoms[kTargets], -1, 32, TargetsToX, NoClipboardForm, Never);
  // The pixmap targets are registered in two stages to fix their place in the list: DRAWABLE comes
  // last and so ends up at the front.
  RegisterPixmapConverters(0);
  RegisterClipboardConverter(computedAtoms[kLength], -1, 32, LengthToX, NoClipboardForm, Never);
  RegisterClipboardConverter(computedAtoms[kSunSelnYield], -1, 32, YieldToX, NoClipboardForm, Never);
  RegisterPixmapConverters(1);
}

void UnregisterClipboardConverters() {
  RemoveClipboardConverter(kAtomString);
  for (Atom atom : computedAtoms) RemoveClipboardConverter(atom);
  UnregisterPixmapConverters();
}

int ConvertClipboardToX(WindowRecord* requestor, uint8_t** data, int* format, uint32_t* count, Atom target,
                        Atom property) {
  // Old exports are cleared here, on each conversion, as no timer is set for them.
  ExpireExportedPixmaps(false);
  ClipboardConverter* c = FindConverter(target);
  *data = nullptr;
  *count = 0;
  return c ? c->clipboardToX(c, requestor, data, format, count, property) : -1;
}

int ConvertXToClipboard(WindowRecord* window, const uint8_t* data, int format, uint32_t count, Atom type) {
  ClipboardConverter* c = FindConverter(type);
  return c ? c->xToClipboard(c, window, data, format, count, type) : -1;
}

// Counts converters rather than answering yes or no; callers test for more than 0.
int CountConvertible(Atom atom) {
  int n = 0;
  for (ClipboardConverter* c = converters; c; c = c->next)
    if (c->target == atom && c->canConvert(c) == 0) ++n;
  return n;
}
