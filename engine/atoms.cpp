// Atoms: an unbalanced binary search tree ordered by a fingerprint of the name, and a table from atom id to
// node for the way back.
#include "atoms.h"

#include <cstring>

#include "heap.h"
#include "log.h"

namespace {

// Nodes are ordered by unsigned fingerprint first and by name bytes on a tie. The node owns its
// name only when id is above kLastPredefinedAtom.
struct AtomNode {
  AtomNode* left;
  AtomNode* right;
  Atom id;
  uint32_t fingerprint;
  const char* name;
};

constexpr uint32_t kInitialTableCapacity = 100;

AtomNode* AtomTreeRoot = nullptr;
// Indexed by atom id; slot 0 stays null because ids start at 1.
AtomNode** AtomTable = nullptr;
uint32_t AtomTableSize = 0;
// The highest id given out. Ids are dense, so each one from 1 up to this has a node in AtomTable.
Atom LastAtom = kAtomNone;

// In the protocol's own numbering, PRIMARY = 1 to WM_TRANSIENT_FOR = 68.
const char* const kPredefinedAtomNames[kLastPredefinedAtom] = {
    "PRIMARY",        "SECONDARY",       "ARC",
    "ATOM",           "BITMAP",          "CARDINAL",
    "COLORMAP",       "CURSOR",          "CUT_BUFFER0",
    "CUT_BUFFER1",    "CUT_BUFFER2",     "CUT_BUFFER3",
    "CUT_BUFFER4",    "CUT_BUFFER5",     "CUT_BUFFER6",
    "CUT_BUFFER7",    "DRAWABLE",        "FONT",
    "INTEGER",        "PIXMAP",          "POINT",
    "RECTANGLE",      "RESOURCE_MANAGER", "RGB_COLOR_MAP",
    "RGB_BEST_MAP",   "RGB_BLUE_MAP",    "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP",   "RGB_GREEN_MAP",   "RGB_RED_MAP",
    "STRING",         "VISUALID",        "WINDOW",
    "WM_COMMAND",     "WM_HINTS",        "WM_CLIENT_MACHINE",
    "WM_ICON_NAME",   "WM_ICON_SIZE",    "WM_NAME",
    "WM_NORMAL_HINTS", "WM_SIZE_HINTS",  "WM_ZOOM_HINTS",
    "MIN_SPACE",      "NORM_SPACE",      "MAX_SPACE",
    "END_SPACE",      "SUPERSCRIPT_X",   "SUPERSCRIPT_Y",
    "SUBSCRIPT_X",    "SUBSCRIPT_Y",     "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT",
    "ITALIC_ANGLE",   "X_HEIGHT",        "QUAD_WIDTH",
    "WEIGHT",         "POINT_SIZE",      "RESOLUTION",
    "COPYRIGHT",      "NOTICE",          "FONT_NAME",
    "FAMILY_NAME",    "FULL_NAME",       "CAP_HEIGHT",
    "WM_CLASS",       "WM_TRANSIENT_FOR",
};

[[noreturn]] void AtomInitFailure() { FatalServerError("initializing atoms"); }

// Negative: the name goes left of the node, positive: right, 0: the node is the name's atom.
int CompareWithNode(const char* name, uint32_t length, uint32_t fingerprint, const AtomNode* node) {
  // The names themselves are compared only when the fingerprints are equal.
  if (fingerprint != node->fingerprint) return fingerprint < node->fingerprint ? -1 : 1;
  for (uint32_t i = 0; i < length; ++i) {
    auto a = static_cast<unsigned char>(name[i]);
    auto b = static_cast<unsigned char>(node->name[i]);
    // A shorter stored name also ends the loop here, as its terminator differs from the byte of
    // the longer name.
    if (a != b) return a < b ? -1 : 1;
    // Both bytes are zero, so the stored name ends here and a further step would read past it.
    if (a == 0) return 0;
  }
  // The node begins with the whole name but is longer: the name sorts before it.
  return node->name[length] != '\0' ? -1 : 0;
}

// One doubling is enough because ids rise by one: id 100 is the first to miss a table of 100,
// which then grows to 200.
bool GrowTableFor(Atom id) {
  if (id < AtomTableSize) return true;
  uint64_t capacity = static_cast<uint64_t>(AtomTableSize) * 2;
  uint64_t bytes = capacity * sizeof(AtomNode*);
  // The allocator is given a 32-bit byte count, so a larger table is refused instead of being
  // truncated.
  if (bytes > 0xFFFFFFFFu) return false;
  auto* grown = static_cast<AtomNode**>(Xrealloc(AtomTable, static_cast<uint32_t>(bytes)));
  // AtomTable and its size are still unchanged here, so a failed growth keeps the old table in
  // use.
  if (!grown) return false;
  for (uint64_t i = AtomTableSize; i < capacity; ++i) grown[i] = nullptr;
  AtomTable = grown;
  AtomTableSize = static_cast<uint32_t>(capacity);
  return true;
}

// Children go before their parent. The recursion is as deep as the tree, which is never balanced.
void FreeSubtree(AtomNode* node) {
  if (!node) return;
  FreeSubtree(node->left);
  FreeSubtree(node->right);
  // Predefined names are string constants and must not be given to the allocator.
  if (node->id > kLastPredefinedAtom) Xdealloc(const_cast<char*>(node->name));
  Xdealloc(node);
}

// Must run on an empty table: a name's id comes purely from its position, index + 1. A duplicate
// or misplaced name, or a failed allocation, gives another value and stops the server.
void InternPredefinedAtoms() {
  for (Atom i = 0; i < kLastPredefinedAtom; ++i) {
    const char* name = kPredefinedAtomNames[i];
    if (AtomForName(name, static_cast<uint32_t>(std::strlen(name)), true) != i + 1) AtomInitFailure();
  }
}

}  // namespace

// Takes bytes in pairs from both ends towards the middle, modulo 2^32; an odd length uses the
// middle byte twice. For "ARC", A and C give 65 * 27 + 67 = 1822, then R with itself gives 1822 *
// 729 + 82 * 27 + 82 = 1330534.
uint32_t AtomFingerprint(const char* name, uint32_t length) {
  uint32_t fingerprint = 0;
  for (uint32_t i = 0; i < (length + 1) / 2; ++i) {
    // The signed char cast makes bytes from 0x80 up count as negative on every platform, whatever
    // the sign of plain char.
    auto front = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
    auto back = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[length - 1 - i])));
    fingerprint = fingerprint * 729u + front * 27u + back;
  }
  return fingerprint;
}

Atom AtomForName(const char* name, uint32_t length, bool create) {
  uint32_t fingerprint = AtomFingerprint(name, length);
  // Points at the pointer that led to the current node, so when the search falls off the tree it
  // is the very place to hang the new node.
  AtomNode** link = &AtomTreeRoot;
  while (AtomNode* node = *link) {
    int order = CompareWithNode(name, length, fingerprint, node);
    if (order == 0) return node->id;
    link = order < 0 ? &node->left : &node->right;
  }
  if (!create) return kAtomNone;
  auto* node = static_cast<AtomNode*>(Xalloc(sizeof(AtomNode)));
  if (!node) return kAtomAllocFailure;
  // The predefined names are the server's own constants; later names are copied.
  const char* stored = name;
  // LastAtom is below kLastPredefinedAtom only while the predefined names are being interned.
  if (LastAtom >= kLastPredefinedAtom) {
    auto* copy = static_cast<char*>(Xalloc(length + 1));
    if (!copy) {
      Xdealloc(node);
      return kAtomAllocFailure;
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    stored = copy;
  }
  Atom id = LastAtom + 1;
  // Growth comes before the node is linked, so a failure leaves the tree, the table and LastAtom
  // as they were.
  if (!GrowTableFor(id)) {
    // Only a copy made above is freed; otherwise stored is still the caller's pointer.
    if (stored != name) Xdealloc(const_cast<char*>(stored));
    Xdealloc(node);
    return kAtomAllocFailure;
  }
  *node = {nullptr, nullptr, id, fingerprint, stored};
  *link = node;
  AtomTable[id] = node;
  LastAtom = id;
  return id;
}

// The string belongs to the atom table and lasts until FreeAllAtoms; callers must not free it.
const char* NameOfAtom(Atom atom) {
  if (atom == kAtomNone || atom > LastAtom) return nullptr;
  return AtomTable[atom]->name;
}

bool IsValidAtom(Atom atom) { return atom >= 1 && atom <= LastAtom; }

uint32_t AtomTableCapacity() { return AtomTableSize; }

void FreeAllAtoms() {
  if (!AtomTreeRoot) return;
  FreeSubtree(AtomTreeRoot);
  AtomTreeRoot = nullptr;
  Xdealloc(AtomTable);
  AtomTable = nullptr;
  AtomTableSize = 0;
  LastAtom = kAtomNone;
}

void InitAtomTable() {
  FreeAllAtoms();
  // FreeAllAtoms returns early when the tree is empty, so a table that never received an atom is
  // released here.
  Xdealloc(AtomTable);
  AtomTable = static_cast<AtomNode**>(Xalloc(kInitialTableCapacity * sizeof(AtomNode*)));
  if (!AtomTable) AtomInitFailure();
  AtomTableSize = kInitialTableCapacity;
  for (uint32_t i = 0; i < kInitialTableCapacity; ++i) AtomTable[i] = nullptr;
  LastAtom = kAtomNone;
  InternPredefinedAtoms();
  // LastAtom must now be exactly the predefined count, so that the next new name gets the first id
  // after it.
  if (LastAtom != kLastPredefinedAtom) AtomInitFailure();
}
