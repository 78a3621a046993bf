// Window properties: the list on each window, changes and deletion, each announced by PropertyNotify, and
// the points where the clipboard bridge watches the bridged cut buffer.
#include "properties.h"

#include <algorithm>
#include <cstring>

#include "client.h"
#include "client_io.h"
#include "dispatch.h"
#include "events.h"
#include "heap.h"
#include "protocol_bytes.h"
#include "resource.h"
#include "swap.h"
#include "window.h"
#include "window_manager_hooks.h"

namespace {

// The product is formed in 64 bits so callers can compare it with the 32-bit limit: 0x40000000
// items of format 32 make 0x100000000 bytes, which would wrap to 0 in 32 bits.
uint64_t PropertyBytes(uint64_t count, int format) { return count * static_cast<uint64_t>(format / 8); }

// Acts only for the bridged atom on a window without a parent, in bridge mode 2 with manual cut
// and paste off. Callers may therefore call it after any property change without testing first.
void CopyCutBufferToClipboard(WindowRecord* window, Atom name) {
  if (BridgeMode != 2 || name != BridgedAtom || ManualCutAndPaste != 0 || window->parent) return;
  EmptyWindowsClipboard();
  PropertyToClipboard(window, BridgedAtom, kAtomString);
}

void FreeProperty(PropertyRecord* property) {
  Xdealloc(property->data);
  Xdealloc(property);
}

// Builds the whole record before linking it at the head of the window's list, so a failed
// allocation leaves the list as it was. A property without data keeps a null block and a length of
// zero.
int CreateProperty(WindowRecord* window, Atom name, Atom type, int format, uint32_t count, const void* data) {
  uint64_t bytes = PropertyBytes(count, format);
  if (bytes > 0xFFFFFFFFu) return BadAlloc;
  if (!EnsureWindowOptional(window)) return BadAlloc;
  auto* property = static_cast<PropertyRecord*>(Xalloc(sizeof(PropertyRecord)));
  if (!property) return BadAlloc;
  uint8_t* block = nullptr;
  if (bytes > 0) {
    block = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(bytes)));
    if (!block) {
      Xdealloc(property);
      return BadAlloc;
    }
    std::memcpy(block, data, static_cast<size_t>(bytes));
  }
  *property = {window->optional->properties, name, type, static_cast<uint16_t>(format), count, block};
  window->optional->properties = property;
  return Success;
}

// Adds data after or before the present contents. SetWindowProperty has already matched type and
// format, so one format sizes both parts. A count of zero succeeds without touching the data, and
// the caller still sends its event.
int ExtendProperty(PropertyRecord* property, int mode, uint32_t count, const void* data) {
  if (count == 0) return Success;
  uint64_t oldBytes = PropertyBytes(property->length, property->format);
  uint64_t addBytes = PropertyBytes(count, property->format);
  uint64_t total = oldBytes + addBytes;
  // Both the byte total and the item count must fit in 32 bits, since the allocator is given a
  // 32-bit size and length is a 32-bit count.
  if (total > 0xFFFFFFFFu || static_cast<uint64_t>(property->length) + count > 0xFFFFFFFFu) return BadAlloc;
  if (mode == kPropModeAppend) {
    // The result goes to a local first, so that property->data is not overwritten with null when
    // the allocation fails.
    auto* grown = static_cast<uint8_t*>(Xrealloc(property->data, static_cast<uint32_t>(total)));
    if (!grown) return BadAlloc;
    std::memcpy(grown + oldBytes, data, static_cast<size_t>(addBytes));
    property->data = grown;
  } else {
    auto* block = static_cast<uint8_t*>(Xalloc(static_cast<uint32_t>(total)));
    if (!block) return BadAlloc;
    // Prepending needs a fresh block: with 3 old bytes and 2 new ones, the new go to offsets 0 and
    // 1 and the old start at offset 2. The old block is freed only after it has been copied.
    std::memcpy(block, data, static_cast<size_t>(addBytes));
    if (oldBytes) std::memcpy(block + addBytes, property->data, static_cast<size_t>(oldBytes));
    Xdealloc(property->data);
    property->data = block;
  }
  property->length += count;
  return Success;
}

// Sets type, format and length only once the storage is ready, so BadAlloc leaves the record
// describing its old contents.
int ReplaceProperty(PropertyRecord* property, Atom type, int format, uint32_t count, const void* data) {
  uint64_t oldBytes = PropertyBytes(property->length, property->format);
  uint64_t newBytes = PropertyBytes(count, format);
  if (newBytes > 0xFFFFFFFFu) return BadAlloc;
  // Compares bytes, not items: four items of format 8 replaced by one of format 32 still take 4
  // bytes, and the block is reused.
  if (newBytes != oldBytes) {
    if (newBytes == 0) {
      Xdealloc(property->data);
      property->data = nullptr;
    } else {
      auto* block = static_cast<uint8_t*>(Xrealloc(property->data, static_cast<uint32_t>(newBytes)));
      if (!block) return BadAlloc;
      property->data = block;
    }
  }
  if (newBytes) std::memcpy(property->data, data, static_cast<size_t>(newBytes));
  property->length = count;
  property->type = type;
  property->format = static_cast<uint16_t>(format);
  return Success;
}

// Unlinks the property; the optional part goes when nothing else needs it.
void UnlinkProperty(WindowRecord* window, PropertyRecord* property) {
  // Walks the links themselves rather than the records, so removing the head needs no special
  // case. The record is not freed here; that is left to the caller.
  PropertyRecord** link = &window->optional->properties;
  while (*link && *link != property) link = &(*link)->next;
  if (*link) *link = property->next;
  // The optional part may be gone after this call, so callers must not read window->optional
  // afterwards without testing it.
  if (!window->optional->properties) DropWindowOptionalIfUnneeded(window);
}

}  // namespace

// Fills the event by byte offset and takes its time from ServerClock. The handlers that change
// properties therefore advance the clock before they get here.
void SendPropertyNotify(WindowRecord* window, Atom name, uint8_t state) {
  WireEvent event = {};
  event.bytes[0] = kPropertyNotify;
  StoreCard32(event.bytes + 4, window->drawable.id);
  StoreCard32(event.bytes + 8, name);
  StoreCard32(event.bytes + 12, ServerClock.milliseconds);
  event.bytes[16] = state;
  DeliverWindowEvents(window, &event, 1, nullptr);
}

PropertyRecord* FindWindowProperty(WindowRecord* window, Atom name) {
  if (!window->optional) return nullptr;
  for (PropertyRecord* p = window->optional->properties; p; p = p->next)
    if (p->name == name) return p;
  return nullptr;
}

// The mode matters only if the property exists; otherwise append and prepend create it just as
// replace does. The event and the clipboard copy follow only a successful change, so a failed one
// is not announced.
int SetWindowProperty(WindowRecord* window, Atom name, Atom type, int format, int mode, uint32_t count,
                      const void* data) {
  PropertyRecord* property = FindWindowProperty(window, name);
  int result;
  if (!property) {
    result = CreateProperty(window, name, type, format, count, data);
  } else if (mode != kPropModeReplace) {
    // Checked even when count is zero, so an empty append with another type or format still fails
    // with BadMatch.
    if (property->format != format || property->type != type) return BadMatch;
    result = ExtendProperty(property, mode, count, data);
  } else {
    result = ReplaceProperty(property, type, format, count, data);
  }
  if (result != Success) return result;
  SendPropertyNotify(window, name, kPropertyNewValue);
  CopyCutBufferToClipboard(window, name);
  return Success;
}

// A missing property counts as success and sends no event. The record is freed last, after it has
// left the list and the event has been sent.
int RemoveWindowProperty(WindowRecord* window, Atom name) {
  PropertyRecord* property = FindWindowProperty(window, name);
  if (!property) return Success;
  UnlinkProperty(window, property);
  SendPropertyNotify(window, name, kPropertyDeleted);
  FreeProperty(property);
  return Success;
}

void RemoveAllWindowProperties(WindowRecord* window) {
  if (!window->optional) return;
  PropertyRecord* property = window->optional->properties;
  while (property) {
    // The link must be read before FreeProperty releases the record that holds it.
    PropertyRecord* next = property->next;
    SendPropertyNotify(window, property->name, kPropertyDeleted);
    FreeProperty(property);
    property = next;
  }
  window->optional->properties = nullptr;
}

// ---- Requests

namespace {

constexpr uint32_t kMaxPropertyUnits = 1073741817u;

// Property data for the reply, in the client's byte order.
void WritePropertyData(ClientRecord* client, int format, uint32_t bytes, const uint8_t* data) {
  if (bytes == 0) return;
  if (!client->swapped || format == 8) {
    ClientIo->WriteToClient(client, static_cast<int>(bytes), data);
    return;
  }
  // The swap is done on a copy because the data may be a property's own block, which has to stay
  // in the server's byte order for later readers.
  auto* copy = static_cast<uint8_t*>(Xalloc(bytes));
  if (!copy) return;
  std::memcpy(copy, data, bytes);
  for (uint32_t i = 0; i + format / 8 <= bytes; i += static_cast<uint32_t>(format / 8)) {
    if (format == 16)
      SwapBytes16(copy + i);
    else
      SwapBytes32(copy + i);
  }
  ClientIo->WriteToClient(client, static_cast<int>(bytes), copy);
  Xdealloc(copy);
}

}  // namespace

// Validates the whole request before SetWindowProperty, so a rejected one changes no property. The
// first length test guarantees the 24 fixed bytes that the field reads depend on.
int HandleChangeProperty(ClientRecord* client) {
  if (client->requestLength < 6) return BadLength;
  AdvanceServerClock();
  uint8_t mode = RequestByte(client, 1);
  if (mode > kPropModeAppend) {
    client->errorValue = mode;
    return BadValue;
  }
  uint8_t format = RequestByte(client, 16);
  if (format != 8 && format != 16 && format != 32) {
    client->errorValue = format;
    return BadValue;
  }
  uint32_t count = RequestCard32(client, 20);
  // At this limit with format 32, the data takes 4294967268 bytes, and adding the 27 below gives
  // exactly 0xFFFFFFFF.
  if (count > kMaxPropertyUnits) return BadLength;
  // Request length in 4-byte words: 24 fixed bytes plus the data, rounded up. Five bytes of format
  // 8 give (5 + 27) / 4 = 8 words, 6 fixed and 2 for the padded data.
  uint64_t units = (PropertyBytes(count, format) + 27) / 4;
  if (client->requestLength != units) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  Atom name = RequestCard32(client, 8);
  Atom type = RequestCard32(client, 12);
  if (!IsValidAtom(name)) {
    client->errorValue = name;
    return BadAtom;
  }
  if (!IsValidAtom(type)) {
    client->errorValue = type;
    return BadAtom;
  }
  int result = SetWindowProperty(window, name, type, format, mode, count, client->request + 24);
  return result != Success ? result : client->status;
}

int HandleDeleteProperty(ClientRecord* client) {
  if (client->requestLength != 3) return BadLength;
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  Atom name = RequestCard32(client, 8);
  if (!IsValidAtom(name)) {
    client->errorValue = name;
    return BadAtom;
  }
  int result = RemoveWindowProperty(window, name);
  return result != Success ? result : client->status;
}

// Answers in one of three ways: a bare reply if the property is missing, type and size without
// data if the requested type differs, or the requested slice. Only the last can delete the
// property.
int HandleGetProperty(ClientRecord* client) {
  if (client->requestLength != 6) return BadLength;
  uint8_t remove = RequestByte(client, 1);
  // Only a deletion sends an event that needs a fresh time, so a plain read leaves the clock
  // alone.
  if (remove) AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  Atom name = RequestCard32(client, 8);
  if (!IsValidAtom(name)) {
    client->errorValue = name;
    return BadAtom;
  }
  if (remove > 1) {
    client->errorValue = remove;
    return BadValue;
  }
  Atom type = RequestCard32(client, 12);
  if (type != kAtomNone && !IsValidAtom(type)) {
    client->errorValue = type;
    return BadAtom;
  }
  uint32_t longOffset = RequestCard32(client, 16);
  uint32_t longLength = RequestCard32(client, 20);

  uint8_t reply[32];
  StartReply(reply, client, 0);
  PropertyRecord* property = FindWindowProperty(window, name);
  if (property && BridgeMode == 2 && name == BridgedAtom && ManualCutAndPaste == 0 && !window->parent) {
    // Refreshes the bridged property from the clipboard before it is read, which happens only if
    // the property already exists. It is then looked up again, because the earlier pointer may no
    // longer be the current record.
    ClipboardToProperty(window, BridgedAtom, kAtomString);
    property = FindWindowProperty(window, name);
  }
  if (!property) {
    WriteReplyToClient(client, sizeof reply, reply);
    return client->status;
  }
  uint64_t size = PropertyBytes(property->length, property->format);
  if (type != kAtomNone && type != property->type) {
    reply[1] = static_cast<uint8_t>(property->format);
    StoreCard32(reply + 8, property->type);
    StoreCard32(reply + 12, static_cast<uint32_t>(size));
    WriteReplyToClient(client, sizeof reply, reply);
    return client->status;
  }
  // In 64 bits: four times a 32-bit word must not wrap round to a small offset.
  uint64_t offset = 4 * static_cast<uint64_t>(longOffset);
  // An offset equal to the size is allowed and yields an empty slice; only one beyond the end is
  // an error.
  if (offset > size) {
    client->errorValue = longOffset;
    return BadValue;
  }
  uint64_t wanted = 4 * static_cast<uint64_t>(longLength);
  // Takes the smaller of what is left and what was asked for. With 14 bytes of format 8, offset 1
  // and length 2, the slice starts at byte 4, holds 8 bytes and leaves 2 after it.
  uint64_t length = size - offset < wanted ? size - offset : wanted;
  uint64_t after = size - offset - length;
  reply[1] = static_cast<uint8_t>(property->format);
  StoreCard32(reply + 4, static_cast<uint32_t>((length + 3) / 4));
  StoreCard32(reply + 8, property->type);
  StoreCard32(reply + 12, static_cast<uint32_t>(after));
  StoreCard32(reply + 16, static_cast<uint32_t>(length / (property->format / 8)));
  // Deletion waits until the slice reaches the end of the property, so a client reading in pieces
  // loses nothing it has not been sent.
  bool deleteNow = remove && after == 0;
  if (deleteNow) SendPropertyNotify(window, name, kPropertyDeleted);
  WriteReplyToClient(client, sizeof reply, reply);
  WritePropertyData(client, property->format, static_cast<uint32_t>(length), property->data + offset);
  // Unlinking and freeing must come after WritePropertyData, which still reads from the property's
  // block.
  if (deleteNow) {
    UnlinkProperty(window, property);
    FreeProperty(property);
  }
  return client->status;
}

// Counts the list first to size the buffer, then walks it again to store the names. Each name is
// one 4-byte word, so the count is also the reply length given to StartReply.
int HandleListProperties(ClientRecord* client) {
  if (client->requestLength != 2) return BadLength;
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  uint32_t count = 0;
  if (window->optional)
    for (PropertyRecord* p = window->optional->properties; p; p = p->next) ++count;
  uint8_t* names = nullptr;
  if (count) {
    names = static_cast<uint8_t*>(Xalloc(count * 4));
    if (!names) return BadAlloc;
    uint8_t* at = names;
    for (PropertyRecord* p = window->optional->properties; p; p = p->next, at += 4) StoreCard32(at, p->name);
  }
  uint8_t reply[32];
  StartReply(reply, client, count);
  StoreCard16(reply + 8, count);
  WriteReplyToClient(client, sizeof reply, reply);
  // Passing format 32 makes the names go out in the client's byte order.
  if (count) WritePropertyData(client, 32, count * 4, names);
  Xdealloc(names);
  return client->status;
}

// Moves names between properties and leaves the data where it is. Failures are gathered in result
// rather than returned at once, so that the three work arrays are released in one place.
int HandleRotateProperties(ClientRecord* client) {
  if (client->requestLength <= 2) return BadLength;
  uint32_t n = RequestCard16(client, 8);
  if (client->requestLength != 3 + n) return BadLength;
  AdvanceServerClock();
  WindowRecord* window = LookupClientWindow(RequestCard32(client, 4), client);
  if (!window) return BadWindow;
  if (n == 0) return client->status;
  auto delta = static_cast<int16_t>(RequestCard16(client, 10));
  auto** found = static_cast<PropertyRecord**>(Xalloc(n * sizeof(PropertyRecord*)));
  auto* atoms = static_cast<Atom*>(Xalloc(n * sizeof(Atom)));
  auto* sorted = static_cast<Atom*>(Xalloc(n * sizeof(Atom)));
  int result = found && atoms && sorted ? Success : BadAlloc;
  // Every name is checked and every property found before any is renamed.
  for (uint32_t i = 0; i < n && result == Success; ++i) sorted[i] = atoms[i] = RequestCard32(client, 12 + static_cast<int>(4 * i));
  // The sorted copy lets equal_range spot a name given twice, while atoms keeps the request order
  // that the rotation depends on.
  if (result == Success) std::sort(sorted, sorted + n);
  for (uint32_t i = 0; i < n && result == Success; ++i) {
    if (!IsValidAtom(atoms[i])) {
      client->errorValue = atoms[i];
      result = BadAtom;
      break;
    }
    auto same = std::equal_range(sorted, sorted + n, atoms[i]);
    if (same.second - same.first > 1) {
      result = BadMatch;
      break;
    }
    found[i] = FindWindowProperty(window, atoms[i]);
    if (!found[i]) result = BadMatch;
  }
  // The remainder keeps the sign of delta, so a negative one is lifted into 0 to n - 1: with n =
  // 3, a delta of -1 becomes 2. A multiple of n gives 0, and then nothing is renamed or announced.
  int32_t shift = delta % static_cast<int32_t>(n);
  if (shift < 0) shift += static_cast<int32_t>(n);
  if (result == Success && shift != 0) {
    for (uint32_t i = 0; i < n; ++i) {
      SendPropertyNotify(window, atoms[i], kPropertyNewValue);
      CopyCutBufferToClipboard(window, atoms[i]);
      // With n = 3 and shift = 2, the first property takes the third name, the second the first
      // and the third the second. Using the saved pointers matters, as a lookup by name midway
      // could find a property already renamed.
      found[i]->name = atoms[(i + static_cast<uint32_t>(shift)) % n];
    }
  }
  Xdealloc(found);
  Xdealloc(atoms);
  Xdealloc(sorted);
  return result != Success ? result : client->status;
}
