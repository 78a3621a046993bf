// Allocation, copying and disposal of the XDMCP arrays.
#include <cstdlib>
#include <cstring>

#include "xdmcp_library.h"

// Manages the heap memory behind the three array types. The allocating calls empty the array and
// pass it to the matching reallocating call, which sizes the data through Resize and sets the
// length only on success. Disposal leaves an array empty, so disposing of it again does nothing.
#define X QUILLON_XDMCP

namespace {

// Grows or shrinks data to count elements of size bytes; false (data unchanged) without memory or for a
// count the array's length field cannot hold.
template <typename T>
bool Resize(T** data, int count, int limit) {
  if (count < 0 || count > limit) return false;
  // A count of 0 still asks for one byte, because realloc with size 0 may return null, which would
  // read as a failure.
  void* grown = std::realloc(*data, count ? static_cast<size_t>(count) * sizeof(T) : 1);
  if (!grown) return false;
  *data = static_cast<T*>(grown);
  return true;
}

}  // namespace

extern "C" {

int X(XdmcpAllocARRAY8)(X(ARRAY8Ptr) array, int length) {
  // A null pointer makes realloc act as malloc; whatever the uninitialised array held is never
  // passed to it.
  array->data = nullptr;
  array->length = 0;
  return X(XdmcpReallocARRAY8)(array, length);
}

int X(XdmcpAllocARRAY16)(X(ARRAY16Ptr) array, int length) {
  array->data = nullptr;
  array->length = 0;
  return X(XdmcpReallocARRAY16)(array, length);
}

int X(XdmcpAllocARRAYofARRAY8)(X(ARRAYofARRAY8Ptr) array, int length) {
  array->data = nullptr;
  array->length = 0;
  return X(XdmcpReallocARRAYofARRAY8)(array, length);
}

int X(XdmcpReallocARRAY8)(X(ARRAY8Ptr) array, int length) {
  if (!Resize(&array->data, length, 0xFFFF)) return 0;
  array->length = static_cast<CARD16>(length);
  return 1;
}

int X(XdmcpReallocARRAY16)(X(ARRAY16Ptr) array, int length) {
  // The length is a CARD8, so 255 is the largest count; 256 would be stored as 0.
  if (!Resize(&array->data, length, 0xFF)) return 0;
  array->length = static_cast<CARD8>(length);
  return 1;
}

int X(XdmcpReallocARRAYofARRAY8)(X(ARRAYofARRAY8Ptr) array, int length) {
  int old = array->data ? array->length : 0;
  if (!Resize(&array->data, length, 0xFF)) return 0;
  // New members start empty so that disposal can free them: growing from 2 to 5 clears members 2,
  // 3 and 4.
  for (int i = old; i < length; ++i) array->data[i] = X(ARRAY8){0, nullptr};
  array->length = static_cast<CARD8>(length);
  return 1;
}

void X(XdmcpDisposeARRAY8)(X(ARRAY8Ptr) array) {
  std::free(array->data);
  array->length = 0;
  array->data = nullptr;
}

void X(XdmcpDisposeARRAY16)(X(ARRAY16Ptr) array) {
  std::free(array->data);
  array->length = 0;
  array->data = nullptr;
}

void X(XdmcpDisposeARRAYofARRAY8)(X(ARRAYofARRAY8Ptr) array) {
  if (array->data)
    for (int i = 0; i < array->length; ++i) X(XdmcpDisposeARRAY8)(&array->data[i]);
  std::free(array->data);
  array->length = 0;
  array->data = nullptr;
}

int X(XdmcpCopyARRAY8)(const X(ARRAY8Ptr) source, X(ARRAY8Ptr) destination) {
  // The destination's old data pointer is overwritten, not freed, so it must not own memory.
  if (!X(XdmcpAllocARRAY8)(destination, source->length)) return 0;
  if (source->length) std::memcpy(destination->data, source->data, source->length);
  return 1;
}

int X(XdmcpARRAY8Equal)(const X(ARRAY8Ptr) a, const X(ARRAY8Ptr) b) {
  if (a->length != b->length) return 0;
  return a->length == 0 || std::memcmp(a->data, b->data, a->length) == 0;
}

}  // extern "C"
