// Colour allocation and freeing: read-only colours, writable cells with plane masks, cells with separate
// red, green and blue planes, and freeing by client and by pixel. Every allocation is listed in the
// client's pixel list of the colormap so that it can be freed later.
#include <cstring>

#include "client.h"
#include "colormap.h"
#include "gc.h"
#include "heap.h"
#include "resource.h"
#include "screen.h"

namespace {

// Marks a list slot whose cell was given up during one free request, until the list is packed. It
// cannot be mistaken for a listed cell, because an index is below a 32-bit entry count and so is
// at most 0xFFFFFFFE.
constexpr uint32_t kFreedListEntry = 0xFFFFFFFFu;

// One set of cells and the bookkeeping that goes with it.
struct Channel {
  ColormapEntry* cells;
  uint32_t entries;
  // A Channel is passed around by value, so the free count is reached through a pointer: changing
  // it through any copy changes the colormap's own counter.
  int32_t* freeCount;
  // One list per client slot. The lists hold cell indices within the channel, not pixels shifted
  // to the channel's place, so index and pixel must be converted with mask and offset.
  uint32_t** lists;
  int32_t* counts;
  uint32_t mask;  // the pixel bits of this channel (all bits for pseudo)
  uint32_t offset;
};

// Builds a view onto the colormap's own arrays. Undecomposed maps keep their whole cells, free
// count and lists in the red set, so the pseudo channel is the red set with a full mask and no
// shift.
Channel ChannelOf(ColormapRecord* c, ColorChannel ch) {
  const VisualRecord* v = c->visual;
  switch (ch) {
    case kChannelGreen:
      return {c->green, ChannelEntries(c, ch), &c->freeGreen, c->greenPixels, c->greenPixelCounts, v->greenMask,
              v->offsetGreen};
    case kChannelBlue:
      return {c->blue, ChannelEntries(c, ch), &c->freeBlue, c->bluePixels, c->bluePixelCounts, v->blueMask,
              v->offsetBlue};
    case kChannelRed:
      return {c->red, ChannelEntries(c, ch), &c->freeRed, c->redPixels, c->redPixelCounts, v->redMask, v->offsetRed};
    default:
      return {c->red, ChannelEntries(c, ch), &c->freeRed, c->redPixels, c->redPixelCounts, 0xFFFFFFFFu, 0};
  }
}

bool BeingCreated(const ColormapRecord* c) { return (c->flags & kColormapBeingCreated) != 0; }
// The owner is the client whose slot is encoded in the colormap's id. It is never given a
// colormap-cells record by the allocation functions below.
bool IsOwner(const ColormapRecord* c, int client) { return ClientSlotOfId(c->id) == client; }

uint16_t Component(const ColormapEntry& cell, ColorChannel ch) {
  switch (ch) {
    case kChannelGreen: return cell.color.local.green;
    case kChannelBlue: return cell.color.local.blue;
    default: return cell.color.local.red;
  }
}

uint16_t WantedComponent(const RgbColor& c, ColorChannel ch) {
  return ch == kChannelGreen ? c.green : ch == kChannelBlue ? c.blue : c.red;
}

// Adds n indices to the client's list, growing it to the exact new size. The list and count change
// only after the reallocation succeeded, so on failure the caller has just its own cells to give
// back.
bool AppendToList(Channel& ch, int client, const uint32_t* pixels, uint64_t n) {
  uint64_t total = static_cast<uint64_t>(ch.counts[client]) + n;
  // The byte size is passed on in 32 bits, so the list is limited to 0x7FFFFFFF bytes, which is
  // 536870911 indices. The sum is made in 64 bits and cannot wrap before this test.
  if (total * sizeof(uint32_t) > 0x7FFFFFFFull) return false;
  auto* grown = static_cast<uint32_t*>(Xrealloc(ch.lists[client], static_cast<uint32_t>(total * sizeof(uint32_t))));
  if (!grown) return false;
  std::memcpy(grown + ch.counts[client], pixels, static_cast<size_t>(n) * sizeof(uint32_t));
  ch.lists[client] = grown;
  ch.counts[client] = static_cast<int32_t>(total);
  return true;
}

// Takes back the last entry of the client's list of this channel together with the cell reference.
void UndoLastTake(ColormapRecord* colormap, ColorChannel channel, int client) {
  // Works on whatever was appended last, so it must run before anything else is added to the same
  // list. Several channels are undone in the reverse order of taking.
  Channel ch = ChannelOf(colormap, channel);
  if (ch.counts[client] == 0) return;
  uint32_t index = ch.lists[client][--ch.counts[client]];
  // Static maps have no references to return: AllocateColor only lists the nearest cell there
  // without counting its users.
  if (IsDynamicClass(colormap->visualClass)) DropCellReference(colormap, index, channel);
  if (ch.counts[client] == 0) {
    Xdealloc(ch.lists[client]);
    ch.lists[client] = nullptr;
  }
}

// Compares squared distances, over all three components for whole cells or over the channel's own
// component otherwise. A tie keeps the lowest index, and an empty map gives 0.
uint32_t FindNearestCell(const ColormapEntry* cells, uint32_t count, const RgbColor& colour, ColorChannel ch) {
  uint32_t best = 0;
  uint64_t bestDistance = ~0ull;
  for (uint32_t i = 0; i < count; ++i) {
    // The difference of two 16-bit components can be 65535, whose square 4294836225 does not fit
    // an int, so one factor is widened before multiplying.
    auto square = [](int a, int b) { return static_cast<uint64_t>(static_cast<int64_t>(a - b) * (a - b)); };
    const ColormapEntry& cell = cells[i];
    uint64_t d;
    if (ch == kChannelPseudo)
      d = square(cell.color.local.red, colour.red) + square(cell.color.local.green, colour.green) +
          square(cell.color.local.blue, colour.blue);
    else
      d = square(Component(cell, ch), WantedComponent(colour, ch));
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

bool Matches(const ColormapEntry& cell, const RgbColor& c, ColorChannel ch) {
  if (ch == kChannelPseudo)
    return cell.color.local.red == c.red && cell.color.local.green == c.green && cell.color.local.blue == c.blue;
  return Component(cell, ch) == WantedComponent(c, ch);
}

// Writes the colour of a newly taken cell and passes it to the screen. In a decomposed map just
// this channel's component is stored, and the item's flags name that component alone.
void StoreNewCell(ColormapRecord* colormap, Channel& ch, ColorChannel channel, uint32_t index, const RgbColor& c) {
  ColormapEntry& cell = ch.cells[index];
  ColorItem item = {};
  if (channel == kChannelPseudo) {
    cell.color.local = {c.red, c.green, c.blue};
    item = {index, c.red, c.green, c.blue, kDoRed | kDoGreen | kDoBlue, 0};
  } else {
    uint16_t value = WantedComponent(c, channel);
    // The screen expects a pixel, so the index moves to the channel's place. The other two
    // components are filled from cell 0 of their channels, but the flags leave them out of the
    // store.
    item.pixel = index << ch.offset;
    item.red = colormap->red[0].color.local.red;
    item.green = colormap->green[0].color.local.green;
    item.blue = colormap->blue[0].color.local.blue;
    if (channel == kChannelRed) {
      cell.color.local.red = item.red = value;
      item.flags = kDoRed;
    } else if (channel == kChannelGreen) {
      cell.color.local.green = item.green = value;
      item.flags = kDoGreen;
    } else {
      cell.color.local.blue = item.blue = value;
      item.flags = kDoBlue;
    }
  }
  // The screen hook is optional; without it the change stays in the colormap record.
  if (colormap->screen->StoreColors) colormap->screen->StoreColors(colormap, 1, &item);
}

// A read-only cell of this colour: an existing one gains a reference, else a free one is taken. pixel
// holds the starting index going in and the pixel (shifted to the channel) coming out.
int FindOrTakeCell(ColormapRecord* colormap, ColorChannel channel, const RgbColor& colour, uint32_t* pixel,
                   int client) {
  Channel ch = ChannelOf(colormap, channel);
  if (ch.entries == 0) return BadAlloc;
  bool creating = BeingCreated(colormap);
  // The caller's pixel is merely a hint where to begin. A value beyond the channel falls back to
  // cell 0 instead of failing.
  uint32_t start = *pixel < ch.entries ? *pixel : 0;
  int64_t freeCell = -1;
  int64_t match = -1;
  for (uint32_t k = 0; k < ch.entries; ++k) {
    // The search wraps around: with 256 entries and a start of 250 it visits 250 to 255 and then 0
    // to 249.
    uint32_t i = (start + k) % ch.entries;
    const ColormapEntry& cell = ch.cells[i];
    if (cell.references > 0 && Matches(cell, colour, channel)) {
      match = i;
      break;
    }
    // The first free cell is remembered, but the search goes on, since an equal colour further
    // along is preferred to using up another cell.
    if (cell.references == kCellFree && freeCell < 0) {
      freeCell = i;
      // While the map is being created the first free cell ends the search, so the starting index
      // decides where a colour is placed unless a match comes earlier.
      if (creating) break;
    }
  }
  uint32_t index;
  if (match >= 0) {
    index = static_cast<uint32_t>(match);
    // The count is 16 bits: a cell shared this often takes no further users.
    if (ch.cells[index].references == INT16_MAX) return BadAlloc;
    ++ch.cells[index].references;
  } else if (freeCell >= 0) {
    index = static_cast<uint32_t>(freeCell);
    ColormapEntry& cell = ch.cells[index];
    cell.references = 1;
    cell.isShared = 0;
    --*ch.freeCount;
    StoreNewCell(colormap, ch, channel, index, colour);
  } else {
    return BadAlloc;
  }
  // During creation cells are counted but not listed for any client, and an undo in that state
  // must therefore drop the reference directly.
  if (!creating && !AppendToList(ch, client, &index, 1)) {
    // Takes the reference back. A matched cell still has its earlier users, so the count reaches
    // zero just for a cell this call took from the free ones.
    if (--ch.cells[index].references == 0) ++*ch.freeCount;
    return BadAlloc;
  }
  *pixel = channel == kChannelPseudo ? index : index << ch.offset;
  return Success;
}

// The first allocation of a client in a colormap it does not own enters a colormap-cells resource, so
// that its cells go when it does.
ColormapClientCells* NewCellsRecord(ColormapRecord* colormap, int client) {
  // Allocation is separate from entering the resource, so that callers can obtain the record
  // before they touch any cell and simply discard it on failure.
  auto* record = static_cast<ColormapClientCells*>(Xalloc(sizeof(ColormapClientCells)));
  if (record) *record = {colormap->id, client};
  return record;
}

// The delete function releases the client's cells here when the resource cannot be entered.
int EnterCellsRecord(ColormapClientCells* record, int client) {
  return AddResource(FakeClientID(client), kResourceColormapCells, record) ? Success : BadAlloc;
}

// Undecomposed maps list their pixels in the red set alone. In a DirectColor map a client can have
// freed one channel and still hold cells of another, so all three counts are added.
bool HoldsNoPixels(const ColormapRecord* c, int client) {
  int32_t n = c->redPixelCounts[client];
  if (c->visualClass == kDirectColor) n += c->greenPixelCounts[client] + c->bluePixelCounts[client];
  return n == 0;
}

uint32_t PopCount(uint64_t v) {
  uint32_t n = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit.
  for (; v; v &= v - 1) ++n;
  return n;
}

// Next value above base with no bit of mask (0 after the last).
uint64_t NextBase(uint64_t base, uint64_t mask) { return ((base | mask) + 1) & ~mask; }

bool AllSubsetsFree(const ColormapEntry* cells, uint64_t base, uint64_t mask) {
  uint64_t sub = 0;
  do {
    if (cells[base | sub].references != kCellFree) return false;
    // Steps through the subsets of mask in rising order and returns to 0 after the last. With mask
    // 101 in binary, sub takes the values 000, 001, 100 and 101.
    sub = (sub - mask) & mask;
  } while (sub != 0);
  return true;
}

// Collects up to c bases for this mask; true when all c were found.
bool CollectBases(const ColormapEntry* cells, uint32_t entries, uint32_t c, uint64_t mask, uint32_t* bases) {
  // Without this test the subtraction in the loop condition would wrap for a mask beyond the map.
  if (mask >= entries) return false;
  uint32_t found = 0;
  // Bases have no bit of the mask, so the highest cell used is base + mask, and the bound keeps it
  // inside the map. With 256 entries and mask 3 the last base is 252, which reaches cell 255.
  for (uint64_t base = 0; base < entries - mask && found < c;) {
    // Two different bases differ outside the mask and so can never span a common cell. That is why
    // the cells need not be marked while bases are still being collected.
    if (AllSubsetsFree(cells, base, mask)) bases[found++] = static_cast<uint32_t>(base);
    uint64_t next = NextBase(base, mask);
    if (next <= base) break;
    base = next;
  }
  return found == c;
}

// Makes the cells of the bases private: out holds the c bases, then every other cell they span.
void TakeBases(ColormapEntry* cells, uint32_t c, uint64_t mask, uint32_t* out) {
  // The order matters to the callers: the first c entries become the client's pixels, while the
  // whole array goes into its list. Bases 0 and 2 with mask 1 give 0, 2, 1, 3.
  uint64_t k = c;
  for (uint32_t i = 0; i < c; ++i) {
    uint64_t sub = 0;
    do {
      uint32_t index = static_cast<uint32_t>(out[i] | sub);
      cells[index].references = kCellPrivate;
      cells[index].isShared = 0;
      if (sub) out[k++] = index;
      sub = (sub - mask) & mask;
    } while (sub != 0);
  }
}

// Writable cells: c bases with p planes. out must hold c x 2^p entries.
bool TakeCells(ColormapEntry* cells, uint32_t entries, uint32_t depth, uint32_t c, uint32_t p, int contiguous,
               uint32_t* out, uint32_t* maskOut) {
  // Without planes any free cells will do. They are gathered first and marked afterwards, so a
  // request that finds too few leaves the map unchanged.
  if (p == 0) {
    uint32_t found = 0;
    for (uint32_t i = 0; i < entries && found < c; ++i)
      if (cells[i].references == kCellFree) out[found++] = i;
    if (found < c) return false;
    for (uint32_t i = 0; i < c; ++i) {
      cells[out[i]].references = kCellPrivate;
      cells[out[i]].isShared = 0;
    }
    *maskOut = 0;
    return true;
  }
  if (p > depth) return false;
  uint64_t mask = (1ull << p) - 1;
  // Slides a run of p adjacent bits upwards: for p = 2 the masks are 3, 6, 12 and so on. Adjacent
  // planes are tried first even if the client did not ask for them.
  for (uint32_t position = 0; position <= depth - p; ++position, mask <<= 1) {
    // The mask grows with each position, so once it lies outside the map no later one can fit.
    if (mask >= entries) break;
    if (CollectBases(cells, entries, c, mask, out)) {
      TakeBases(cells, c, mask, out);
      *maskOut = static_cast<uint32_t>(mask);
      return true;
    }
  }
  // With as many planes as the depth only the one contiguous mask exists.
  if (contiguous || p == 1 || depth < 3 || p >= depth) return false;
  // The smallest and largest masks of p bits that are not adjacent. For p = 2 and depth 4 they are
  // 0101 and 1010 in binary, that is 5 and 10; the loop then tests 5, 6, 9 and 10 and skips 7 and
  // 8 for their bit count.
  uint64_t first = 3ull * (1ull << (p - 1)) - 1;
  uint64_t last = ((1ull << (p - 1)) - 1) * (1ull << (depth - p + 1)) + (1ull << (depth - p - 1));
  for (uint64_t m = first; m <= last && m < entries; ++m) {
    if (PopCount(m) != p) continue;
    if (CollectBases(cells, entries, c, m, out)) {
      TakeBases(cells, c, m, out);
      *maskOut = static_cast<uint32_t>(m);
      return true;
    }
  }
  return false;
}

// Puts back cells from a failed request. The free count is left alone because the callers lower it
// only after everything else succeeded.
void SetCellsFree(ColormapEntry* cells, const uint32_t* indices, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) cells[indices[i]].references = kCellFree;
}

// c x 2^p in 64 bits; 0 when it cannot be allocated from the free cells.
uint64_t CellsNeeded(uint32_t c, uint32_t p, int32_t freeCount) {
  // Rejects oversized shifts. Below 32 planes a 32-bit count cannot overflow the 64-bit product;
  // for example 4 colours with 3 planes need 32 cells. A request for no colours gives 0 and is
  // refused as well.
  if (p >= 32) return 0;
  uint64_t n = static_cast<uint64_t>(c) << p;
  if (n < c || n > static_cast<uint64_t>(freeCount < 0 ? 0 : freeCount)) return 0;
  return n;
}

int TakeUndecomposed(int client, ColormapRecord* colormap, uint32_t c, uint32_t p, int contiguous, uint32_t* pixels,
                     uint32_t* mask) {
  Channel ch = ChannelOf(colormap, kChannelPseudo);
  // Enough free cells is necessary but not sufficient: TakeCells can still fail when they do not
  // line up under one mask.
  uint64_t n = CellsNeeded(c, p, *ch.freeCount);
  if (n == 0) return BadAlloc;
  auto* all = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(n * sizeof(uint32_t))));
  if (!all) return BadAlloc;
  int result = BadAlloc;
  if (TakeCells(ch.cells, ch.entries, colormap->visual->nplanes, c, p, contiguous, all, mask)) {
    // The cells are already private here, so if the list cannot grow they must be freed again. The
    // free count has not been lowered yet and needs no repair.
    if (AppendToList(ch, client, all, n)) {
      std::memcpy(pixels, all, c * sizeof(uint32_t));
      *ch.freeCount -= static_cast<int32_t>(n);
      result = Success;
    } else {
      SetCellsFree(ch.cells, all, n);
    }
  }
  Xdealloc(all);
  return result;
}

// Takes c bases with their planes from each of the three channels, or nothing at all. The channels
// are searched independently, and the i-th pixel joins the i-th base of each.
int TakeDecomposed(int client, ColormapRecord* colormap, uint32_t c, const uint32_t planes[3], int contiguous,
                   uint32_t* pixels, uint32_t masks[3]) {
  Channel chs[3] = {ChannelOf(colormap, kChannelRed), ChannelOf(colormap, kChannelGreen),
                    ChannelOf(colormap, kChannelBlue)};
  uint64_t n[3];
  for (int k = 0; k < 3; ++k) {
    n[k] = CellsNeeded(c, planes[k], *chs[k].freeCount);
    if (n[k] == 0) return BadAlloc;
  }
  uint32_t* taken[3] = {nullptr, nullptr, nullptr};
  // Records which channels really had cells marked. An index array can exist although its
  // TakeCells failed, and its contents must not then be used to free cells.
  bool took[3] = {false, false, false};
  bool ok = true;
  for (int k = 0; k < 3 && ok; ++k) {
    taken[k] = static_cast<uint32_t*>(Xalloc(static_cast<uint32_t>(n[k] * sizeof(uint32_t))));
    ok = took[k] = taken[k] && TakeCells(chs[k].cells, chs[k].entries, colormap->visual->nplanes, c, planes[k],
                                         contiguous, taken[k], &masks[k]);
  }
  // The lists grow first, so that appending cannot fail half-way.
  for (int k = 0; ok && k < 3; ++k) {
    // A list that has grown while its count is unchanged is still valid, so a later failure leaves
    // the lists as they are and only returns the cells.
    uint64_t total = static_cast<uint64_t>(chs[k].counts[client]) + n[k];
    auto* grown = total * sizeof(uint32_t) > 0x7FFFFFFFull
                      ? nullptr
                      : static_cast<uint32_t*>(
                            Xrealloc(chs[k].lists[client], static_cast<uint32_t>(total * sizeof(uint32_t))));
    if (grown)
      chs[k].lists[client] = grown;
    else
      ok = false;
  }
  if (!ok) {
    for (int k = 0; k < 3; ++k) {
      if (took[k]) SetCellsFree(chs[k].cells, taken[k], n[k]);
      Xdealloc(taken[k]);
    }
    return BadAlloc;
  }
  // The pixels are put together by OR from the three channels, so they must start at zero.
  for (uint32_t i = 0; i < c; ++i) pixels[i] = 0;
  for (int k = 0; k < 3; ++k) {
    // The masks and pixels handed back are shifted to the channel's place, while the client's list
    // keeps the plain indices that FreePixelsOfChannel looks for.
    masks[k] <<= chs[k].offset;
    std::memcpy(chs[k].lists[client] + chs[k].counts[client], taken[k], static_cast<size_t>(n[k]) * sizeof(uint32_t));
    chs[k].counts[client] += static_cast<int32_t>(n[k]);
    for (uint32_t i = 0; i < c; ++i) pixels[i] |= taken[k][i] << chs[k].offset;
    *chs[k].freeCount -= static_cast<int32_t>(n[k]);
    Xdealloc(taken[k]);
  }
  return Success;
}

// Counts from 0: mask 10100 in binary gives 00100 for n = 0 and 10000 for n = 1. With too few bits
// the result is 0.
uint32_t NthLowestBit(uint32_t mask, uint32_t n) {
  for (uint32_t i = 0; i < n && mask; ++i) mask &= mask - 1;
  return mask & (~mask + 1);
}

// The position of value's bits within mask, packed together: the index of a combination of mask's bits.
uint32_t CompressBits(uint32_t value, uint32_t mask) {
  // For example, value 100 in mask 101 (binary) holds the mask's second bit alone, so the result
  // is 2.
  uint32_t out = 0, bit = 1;
  for (uint32_t m = mask; m; m &= m - 1, bit <<= 1)
    if (value & m & (~m + 1)) out |= bit;
  return out;
}

// Shared colours for AllocColorPlanes on undecomposed maps: the cells of one base that differ only in the
// planes of other primaries share each primary's value.
bool ShareColorPlanes(ColormapRecord* colormap, const uint32_t* bases, uint32_t c, uint32_t r, uint32_t g, uint32_t b,
                      uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  // One shared entry for each value of each primary. With 2 red, 1 green and 0 blue planes a base
  // has 4 + 2 + 1 = 7 entries for its 8 cells; each red entry is then used by 2 cells, each green
  // by 4 and the blue one by all 8.
  uint64_t perBase = (1ull << r) + (1ull << g) + (1ull << b);
  uint64_t total = perBase * c;
  if (total * sizeof(SharedColorEntry*) > 0x7FFFFFFFull) return false;
  auto** entries = static_cast<SharedColorEntry**>(Xalloc(static_cast<uint32_t>(total * sizeof(SharedColorEntry*))));
  if (!entries) return false;
  // Every entry is allocated before the first cell is changed, so a failure here leaves the cells
  // with their own colours.
  for (uint64_t i = 0; i < total; ++i) {
    entries[i] = static_cast<SharedColorEntry*>(Xalloc(sizeof(SharedColorEntry)));
    if (!entries[i]) {
      for (uint64_t j = 0; j < i; ++j) Xdealloc(entries[j]);
      Xdealloc(entries);
      return false;
    }
    *entries[i] = {0, 0};
  }
  uint32_t all = redMask | greenMask | blueMask;
  for (uint32_t i = 0; i < c; ++i) {
    SharedColorEntry** reds = entries + i * perBase;
    SharedColorEntry** greens = reds + (1ull << r);
    SharedColorEntry** blues = greens + (1ull << g);
    uint32_t sub = 0;
    do {
      ColormapEntry& cell = colormap->red[bases[i] | sub];
      SharedColorEntry* s[3] = {reds[CompressBits(sub & redMask, redMask)],
                                greens[CompressBits(sub & greenMask, greenMask)],
                                blues[CompressBits(sub & blueMask, blueMask)]};
      // The cell's own colour is read before the shared pointers are stored in it. The first cell
      // to reach an entry gives it its starting value.
      uint16_t local[3] = {cell.color.local.red, cell.color.local.green, cell.color.local.blue};
      for (int k = 0; k < 3; ++k)
        if (s[k]->references++ == 0) s[k]->color = local[k];
      cell.isShared = 1;
      cell.color.shared.red = s[0];
      cell.color.shared.green = s[1];
      cell.color.shared.blue = s[2];
      sub = (sub - all) & all;
    } while (sub != 0);
  }
  // Only the array of pointers goes. The entries now belong to the cells through their reference
  // counts, and DropCellReference releases them with the last user.
  Xdealloc(entries);
  return true;
}

// Frees every given pixel combined with every subset of mask, for one channel. A bad pixel does
// not stop the others, and the last error found is the one returned.
int FreePixelsOfChannel(ColormapRecord* colormap, int client, ColorChannel channel, int count, const uint32_t* pixels,
                        uint32_t mask) {
  if (count <= 0) return Success;
  Channel ch = ChannelOf(colormap, channel);
  const VisualRecord* v = colormap->visual;
  uint32_t allPrimaries = v->redMask | v->greenMask | v->blueMask;
  bool dynamic = IsDynamicClass(colormap->visualClass);
  int result = Success;
  bool removed = false;
  uint32_t bits = 0;
  do {
    for (int i = 0; i < count; ++i) {
      // Pixel 1 with mask 6 stands for the pixels 1, 3, 5 and 7. With an empty mask the outer loop
      // runs once, for the pixels themselves.
      uint32_t pixel = pixels[i] | bits;
      uint32_t index = channel == kChannelPseudo ? pixel : (pixel & ch.mask) >> ch.offset;
      if (index >= ch.entries || (channel != kChannelPseudo && (pixel & ~allPrimaries))) {
        GCErrorValue = pixel;
        result = BadValue;
        continue;
      }
      uint32_t* list = ch.lists[client];
      int32_t at = -1;
      // A client that allocated the same cell several times has it listed as often. Each free
      // takes one entry and one reference, and a free beyond that finds nothing and gives
      // BadAccess.
      for (int32_t k = 0; k < ch.counts[client] && at < 0; ++k)
        if (list[k] == index) at = k;
      if (at < 0) {
        GCErrorValue = pixel;
        result = BadAccess;
        continue;
      }
      // Cells of static maps were listed without a reference, so there only the list entry is
      // removed.
      if (dynamic) DropCellReference(colormap, index, channel);
      list[at] = kFreedListEntry;
      removed = true;
    }
    bits = (bits - mask) & mask;
  } while (bits != 0);
  if (removed) {
    // Packing the list once at the end avoids moving entries for each pixel. If shrinking the
    // block fails, the old larger one stays in use with the smaller count.
    uint32_t* list = ch.lists[client];
    int32_t kept = 0;
    for (int32_t k = 0; k < ch.counts[client]; ++k)
      if (list[k] != kFreedListEntry) list[kept++] = list[k];
    ch.counts[client] = kept;
    if (kept == 0) {
      Xdealloc(list);
      ch.lists[client] = nullptr;
    } else if (auto* shrunk = static_cast<uint32_t*>(Xrealloc(list, static_cast<uint32_t>(kept) * sizeof(uint32_t)))) {
      ch.lists[client] = shrunk;
    }
  }
  return result;
}

}  // namespace

int AllocateColor(ColormapRecord* colormap, uint16_t* red, uint16_t* green, uint16_t* blue, uint32_t* pixel,
                  int client) {
  ScreenRecord* screen = colormap->screen;
  // The hook may change the requested colour to what the screen can show, so it must run before
  // any cell is compared.
  if (screen->QuantizeColor) screen->QuantizeColor(red, green, blue, colormap->visual);
  RgbColor colour = {*red, *green, *blue};
  bool creating = BeingCreated(colormap);
  // In X's numbering each static class is even and its dynamic counterpart is the next odd number,
  // such as TrueColor 4 and DirectColor 5. Setting the low bit lets a static map have its cells
  // filled while it is being created.
  int cls = colormap->visualClass | (creating ? 1 : 0);
  const VisualRecord* v = colormap->visual;
  switch (cls) {
    case kStaticGray:
    case kStaticColor: {
      Channel ch = ChannelOf(colormap, kChannelPseudo);
      // A static map always answers with the closest colour it has, so failure here can come only
      // from growing the list.
      uint32_t index = FindNearestCell(ch.cells, ch.entries, colour, kChannelPseudo);
      RgbColor got = {ch.cells[index].color.local.red, ch.cells[index].color.local.green,
                      ch.cells[index].color.local.blue};
      if (!AppendToList(ch, client, &index, 1)) return BadAlloc;
      *pixel = index;
      *red = got.red;
      *green = got.green;
      *blue = got.blue;
      break;
    }
    case kTrueColor: {
      ColorChannel order[3] = {kChannelRed, kChannelGreen, kChannelBlue};
      uint32_t result = 0;
      uint16_t* out[3] = {red, green, blue};
      uint16_t got[3];
      // Each primary is matched on its own, and the real values are kept aside until all three
      // lists have grown.
      for (int k = 0; k < 3; ++k) {
        Channel ch = ChannelOf(colormap, order[k]);
        uint32_t index = FindNearestCell(ch.cells, ch.entries, colour, order[k]);
        got[k] = Component(ch.cells[index], order[k]);
        if (!AppendToList(ch, client, &index, 1)) {
          for (int j = k - 1; j >= 0; --j) UndoLastTake(colormap, order[j], client);
          return BadAlloc;
        }
        result |= index << ch.offset;
      }
      for (int k = 0; k < 3; ++k) *out[k] = got[k];
      *pixel = result;
      break;
    }
    case kGrayScale:
    case kPseudoColor: {
      if (int error = FindOrTakeCell(colormap, kChannelPseudo, colour, pixel, client)) return error;
      break;
    }
    case kDirectColor: {
      // Splits the caller's hint into a starting index for each channel. FindOrTakeCell replaces
      // each with a pixel part already shifted, so the three can be joined by OR.
      uint32_t r = (*pixel & v->redMask) >> v->offsetRed;
      uint32_t g = (*pixel & v->greenMask) >> v->offsetGreen;
      uint32_t b = (*pixel & v->blueMask) >> v->offsetBlue;
      // While the map is being created nothing is listed, so only the cell references are undone.
      auto undo = [&](ColorChannel channel, uint32_t taken) {
        if (!creating) {
          UndoLastTake(colormap, channel, client);
          return;
        }
        // The taken part is a shifted pixel, so it is turned back into an index before the
        // reference is dropped.
        Channel ch = ChannelOf(colormap, channel);
        DropCellReference(colormap, (taken & ch.mask) >> ch.offset, channel);
      };
      if (int error = FindOrTakeCell(colormap, kChannelRed, colour, &r, client)) return error;
      if (int error = FindOrTakeCell(colormap, kChannelGreen, colour, &g, client)) {
        undo(kChannelRed, r);
        return error;
      }
      if (int error = FindOrTakeCell(colormap, kChannelBlue, colour, &b, client)) {
        undo(kChannelGreen, g);
        undo(kChannelRed, r);
        return error;
      }
      *pixel = r | g | b;
      break;
    }
    default: return BadValue;
  }
  // A red count of 1 after the allocation means that the client's red list was empty before. The
  // red list serves for all classes, as undecomposed maps use it too.
  if (!creating && !IsOwner(colormap, client) && colormap->redPixelCounts[client] == 1) {
    ColormapClientCells* record = NewCellsRecord(colormap, client);
    if (!record) {
      uint32_t allocated = *pixel;
      FreeColorCells(colormap, client, 1, &allocated, 0);
      return BadAlloc;
    }
    return EnterCellsRecord(record, client);
  }
  return Success;
}

int AllocateColorCells(int client, ColormapRecord* colormap, uint32_t colors, uint32_t planes, int contiguous,
                       uint32_t* pixels, uint32_t* masks) {
  if (!IsDynamicClass(colormap->visualClass)) return BadAlloc;
  ColormapClientCells* record = nullptr;
  // This has to be asked before any cells are taken, since afterwards the client's counts are no
  // longer zero.
  if (HoldsNoPixels(colormap, client) && !IsOwner(colormap, client)) {
    record = NewCellsRecord(colormap, client);
    if (!record) return BadAlloc;
  }
  int result;
  if (colormap->visualClass == kDirectColor) {
    uint32_t p[3] = {planes, planes, planes};
    uint32_t m[3] = {0, 0, 0};
    result = TakeDecomposed(client, colormap, colors, p, contiguous, pixels, m);
    // Each returned mask joins one plane of every primary. Channel masks 0x030000, 0x0300 and 0x03
    // give 0x010101 and then 0x020202.
    for (uint32_t i = 0; result == Success && i < planes; ++i)
      masks[i] = NthLowestBit(m[0], i) | NthLowestBit(m[1], i) | NthLowestBit(m[2], i);
  } else {
    uint32_t m = 0;
    result = TakeUndecomposed(client, colormap, colors, planes, contiguous, pixels, &m);
    for (uint32_t i = 0; result == Success && i < planes; ++i) masks[i] = NthLowestBit(m, i);
  }
  if (result != Success) {
    // The record has not been entered as a resource yet, so it is released directly.
    Xdealloc(record);
    return result;
  }
  return record ? EnterCellsRecord(record, client) : Success;
}

int AllocateColorPlanes(int client, ColormapRecord* colormap, uint32_t colors, uint32_t reds, uint32_t greens,
                        uint32_t blues, int contiguous, uint32_t* pixels, uint32_t* redMask, uint32_t* greenMask,
                        uint32_t* blueMask) {
  if (!IsDynamicClass(colormap->visualClass)) return BadAlloc;
  ColormapClientCells* record = nullptr;
  if (HoldsNoPixels(colormap, client) && !IsOwner(colormap, client)) {
    record = NewCellsRecord(colormap, client);
    if (!record) return BadAlloc;
  }
  int result;
  if (colormap->visualClass == kDirectColor) {
    uint32_t p[3] = {reds, greens, blues};
    uint32_t m[3] = {0, 0, 0};
    result = TakeDecomposed(client, colormap, colors, p, contiguous, pixels, m);
    *redMask = m[0];
    *greenMask = m[1];
    *blueMask = m[2];
  } else {
    // Summed in 64 bits so that huge counts cannot wrap to a small number of planes.
    uint64_t planes = static_cast<uint64_t>(reds) + greens + blues;
    uint32_t mask = 0;
    result = planes >= 32 ? BadAlloc
                          : TakeUndecomposed(client, colormap, colors, static_cast<uint32_t>(planes), contiguous,
                                             pixels, &mask);
    if (result == Success) {
      uint32_t split[3] = {0, 0, 0};
      uint32_t counts[3] = {reds, greens, blues};
      uint32_t rest = mask;
      // Deals out the bits of the single mask from the lowest up, first to red, then green, then
      // blue. Mask 1111 in binary for 2, 1 and 1 planes becomes 0011, 0100 and 1000.
      for (int k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < counts[k]; ++i) {
          uint32_t bit = rest & (~rest + 1);
          split[k] |= bit;
          rest &= rest - 1;
        }
      *redMask = split[0];
      *greenMask = split[1];
      *blueMask = split[2];
      if (!ShareColorPlanes(colormap, pixels, colors, reds, greens, blues, split[0], split[1], split[2])) {
        // The cells are already private and listed, so they go back by the normal way of freeing.
        // The full mask makes the base pixels cover all the cells taken with them.
        FreePixelsOfChannel(colormap, client, kChannelPseudo, static_cast<int>(colors), pixels, mask);
        result = BadAlloc;
      }
    }
  }
  if (result != Success) {
    Xdealloc(record);
    return result;
  }
  return record ? EnterCellsRecord(record, client) : Success;
}

int FreeColorCells(ColormapRecord* colormap, int client, int count, const uint32_t* pixels, uint32_t planeMask) {
  // A map whose cells were all allocated at once does not allow single ones to be freed.
  if (colormap->flags & kColormapAllAllocated) return BadAccess;
  const VisualRecord* v = colormap->visual;
  uint32_t accepted;
  int result;
  if (IsDecomposedClass(colormap->visualClass)) {
    int r = FreePixelsOfChannel(colormap, client, kChannelRed, count, pixels, planeMask & v->redMask);
    int g = FreePixelsOfChannel(colormap, client, kChannelGreen, count, pixels, planeMask & v->greenMask);
    int b = FreePixelsOfChannel(colormap, client, kChannelBlue, count, pixels, planeMask & v->blueMask);
    // All three channels are processed whatever the others return. If several fail, blue's error
    // comes before green's and green's before red's.
    result = b ? b : g ? g : r;
    accepted = planeMask & (v->redMask | v->greenMask | v->blueMask);
  } else {
    uint32_t planes = v->nplanes >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((1ull << v->nplanes) - 1);
    accepted = planeMask & planes;
    result = FreePixelsOfChannel(colormap, client, kChannelPseudo, count, pixels, accepted);
  }
  // Plane bits outside the visual are reported only after the valid part has been freed, and this
  // BadValue replaces any earlier result.
  if ((planeMask & ~accepted) && count > 0) {
    GCErrorValue = pixels[0] | planeMask;
    result = BadValue;
  }
  return result;
}

// Gives up one use of a cell and, with the last one, frees it and raises the free count, so
// callers must not adjust that count themselves.
void DropCellReference(ColormapRecord* colormap, uint32_t index, ColorChannel channel) {
  Channel ch = ChannelOf(colormap, channel);
  if (index >= ch.entries) return;
  ColormapEntry& cell = ch.cells[index];
  if (cell.references > 1) {
    --cell.references;
    return;
  }
  if (cell.isShared) {
    SharedColorEntry* shared[3] = {cell.color.shared.red, cell.color.shared.green, cell.color.shared.blue};
    // The colours are copied out before the references are dropped, because the entries may be
    // released in the next step. The freed cell then keeps its last colour as its own.
    RgbColor last = {shared[0]->color, shared[1]->color, shared[2]->color};
    for (SharedColorEntry* s : shared)
      if (--s->references == 0) Xdealloc(s);
    cell.isShared = 0;
    cell.color.local = {last.red, last.green, last.blue};
  }
  cell.references = kCellFree;
  ++*ch.freeCount;
}
