// Reading and writing the fields of an XDMCP packet: cards most significant byte first, ARRAY8 with a 16-bit
// length, ARRAY16 and ARRAYofARRAY8 with an 8-bit count. Reads never go past the bytes received.
#include <cstdlib>
#include <cstring>

#include "xdmcp_library.h"

// Moves packet fields between memory and a buffer, one byte at a time. Every larger read or write
// comes down to the CARD8 calls, which alone check the bounds and advance the shared pointer.
// Writes are bounded by size and reads by count, so a received packet needs count set and pointer
// at its start before the first read. A call that fails midway leaves the pointer after the bytes
// it already handled.
#define X QUILLON_XDMCP

extern "C" {

int X(XdmcpWriteCARD8)(X(XdmcpBufferPtr) buffer, unsigned value) {
  if (buffer->pointer >= buffer->size) return 0;
  buffer->data[buffer->pointer++] = static_cast<BYTE>(value);
  return 1;
}

int X(XdmcpWriteCARD16)(X(XdmcpBufferPtr) buffer, unsigned value) {
  // The high byte goes first: 0x1234 is written as 12 34. If only one byte fits, it stays written
  // and the call returns 0.
  return X(XdmcpWriteCARD8)(buffer, value >> 8) && X(XdmcpWriteCARD8)(buffer, value & 0xFF);
}

int X(XdmcpWriteCARD32)(X(XdmcpBufferPtr) buffer, unsigned value) {
  return X(XdmcpWriteCARD8)(buffer, value >> 24) && X(XdmcpWriteCARD8)(buffer, (value >> 16) & 0xFF) &&
         X(XdmcpWriteCARD8)(buffer, (value >> 8) & 0xFF) && X(XdmcpWriteCARD8)(buffer, value & 0xFF);
}

int X(XdmcpWriteARRAY8)(X(XdmcpBufferPtr) buffer, const X(ARRAY8Ptr) array) {
  if (!X(XdmcpWriteCARD16)(buffer, array->length)) return 0;
  for (int i = 0; i < array->length; ++i)
    if (!X(XdmcpWriteCARD8)(buffer, array->data[i])) return 0;
  return 1;
}

int X(XdmcpWriteARRAY16)(X(XdmcpBufferPtr) buffer, const X(ARRAY16Ptr) array) {
  if (!X(XdmcpWriteCARD8)(buffer, array->length)) return 0;
  for (int i = 0; i < array->length; ++i)
    if (!X(XdmcpWriteCARD16)(buffer, array->data[i])) return 0;
  return 1;
}

int X(XdmcpWriteARRAYofARRAY8)(X(XdmcpBufferPtr) buffer, const X(ARRAYofARRAY8Ptr) array) {
  if (!X(XdmcpWriteCARD8)(buffer, array->length)) return 0;
  for (int i = 0; i < array->length; ++i)
    if (!X(XdmcpWriteARRAY8)(buffer, &array->data[i])) return 0;
  return 1;
}

// A buffer too small for the packet grows to the largest XDMCP message.
int X(XdmcpWriteHeader)(X(XdmcpBufferPtr) buffer, const X(XdmcpHeaderPtr) header) {
  constexpr int kLargestMessage = 8192;
  // The header takes 6 bytes, three CARD16 values. With a body of 95 bytes a buffer of 100 is too
  // small for the 101 needed and grows.
  if (buffer->size < 6 + header->length) {
    BYTE* grown = static_cast<BYTE*>(std::realloc(buffer->data, kLargestMessage));
    if (!grown) return 0;
    // realloc may move the block, so copies of the old data pointer are invalid from here on. On
    // failure the buffer is unchanged.
    buffer->data = grown;
    buffer->size = kLargestMessage;
  }
  buffer->pointer = 0;
  return X(XdmcpWriteCARD16)(buffer, header->version) && X(XdmcpWriteCARD16)(buffer, header->opcode) &&
         X(XdmcpWriteCARD16)(buffer, header->length);
}

int X(XdmcpReadCARD8)(X(XdmcpBufferPtr) buffer, CARD8* value) {
  if (buffer->pointer >= buffer->count) return 0;
  *value = buffer->data[buffer->pointer++];
  return 1;
}

int X(XdmcpReadCARD16)(X(XdmcpBufferPtr) buffer, CARD16* value) {
  CARD8 high, low;
  if (!X(XdmcpReadCARD8)(buffer, &high) || !X(XdmcpReadCARD8)(buffer, &low)) return 0;
  *value = static_cast<CARD16>(high << 8 | low);
  return 1;
}

int X(XdmcpReadCARD32)(X(XdmcpBufferPtr) buffer, CARD32* value) {
  CARD8 b[4];
  // All four bytes are read before the value is stored, so a short packet leaves *value untouched.
  for (CARD8& byte : b)
    if (!X(XdmcpReadCARD8)(buffer, &byte)) return 0;
  *value = static_cast<CARD32>(b[0]) << 24 | static_cast<CARD32>(b[1]) << 16 | static_cast<CARD32>(b[2]) << 8 | b[3];
  return 1;
}

}  // extern "C"

namespace {

// These overloads let ReadArray pick the reader and the clean-up by type. They also read the
// count, as wide as the array's length field: 16 bits for ARRAY8, 8 bits for the other two.
bool ReadElement(X(XdmcpBufferPtr) buffer, CARD8* value) { return X(XdmcpReadCARD8)(buffer, value); }
bool ReadElement(X(XdmcpBufferPtr) buffer, CARD16* value) { return X(XdmcpReadCARD16)(buffer, value); }
// This goes back into ReadArray for the member's own bytes, so an array of arrays is read by two
// nested calls.
bool ReadElement(X(XdmcpBufferPtr) buffer, X(ARRAY8)* value) { return X(XdmcpReadARRAY8)(buffer, value); }
void FreeElements(CARD8*, int) {}
void FreeElements(CARD16*, int) {}
void FreeElements(X(ARRAY8)* members, int count) {
  for (int i = 0; i < count; ++i) std::free(members[i].data);
}

// Array reads take one element after the other, so a packet that ends early stops them where it ends; a
// failed read leaves the array empty.
template <typename Count, typename Element>
int ReadArray(X(XdmcpBufferPtr) buffer, Count* length, Element** data) {
  *length = 0;
  *data = nullptr;
  Count count;
  if (!ReadElement(buffer, &count)) return 0;
  if (count == 0) return 1;
  // The count comes from the packet and is not yet backed by data, but its type bounds the
  // allocation to 65535 elements.
  auto* elements = static_cast<Element*>(std::calloc(count, sizeof(Element)));
  if (!elements) return 0;
  for (int i = 0; i < count; ++i) {
    if (!ReadElement(buffer, &elements[i])) {
      // Only the i members before the failing one own memory; the failing ARRAY8 was left empty by
      // its own read.
      FreeElements(elements, i);
      std::free(elements);
      return 0;
    }
  }
  *length = count;
  *data = elements;
  return 1;
}

}  // namespace

extern "C" {

int X(XdmcpReadARRAY8)(X(XdmcpBufferPtr) buffer, X(ARRAY8Ptr) array) {
  return ReadArray(buffer, &array->length, &array->data);
}

int X(XdmcpReadARRAY16)(X(XdmcpBufferPtr) buffer, X(ARRAY16Ptr) array) {
  return ReadArray(buffer, &array->length, &array->data);
}

int X(XdmcpReadARRAYofARRAY8)(X(XdmcpBufferPtr) buffer, X(ARRAYofARRAY8Ptr) array) {
  return ReadArray(buffer, &array->length, &array->data);
}

int X(XdmcpReadHeader)(X(XdmcpBufferPtr) buffer, X(XdmcpHeaderPtr) header) {
  return X(XdmcpReadCARD16)(buffer, &header->version) && X(XdmcpReadCARD16)(buffer, &header->opcode) &&
         X(XdmcpReadCARD16)(buffer, &header->length);
}

// A result of 0 after the last field means the packet was consumed exactly.
int X(XdmcpReadRemaining)(const X(XdmcpBufferPtr) buffer) { return buffer->count - buffer->pointer; }

}  // extern "C"
