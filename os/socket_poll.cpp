// The comms layer's poll for socket masks wider than its 32-bit words.
#include "comms_binding.h"
#include "connection.h"

int PollSockets(int count, SocketMask* readMask, SocketMask* writeMask, const nl_timeval* timeout, int* error) {
  uint32_t read[2] = {0, 0}, write[2] = {0, 0};
  // Sockets 0 to 31 go in the first word and 32 to 63 in the second: socket 35 becomes bit 3 of
  // words[1].
  auto split = [](SocketMask m, uint32_t* words) {
    words[0] = static_cast<uint32_t>(m);
    words[1] = static_cast<uint32_t>(m >> 32);
  };
  if (readMask) split(*readMask, read);
  if (writeMask) split(*writeMask, write);
  int n = Comms().nl_select(count, readMask ? read : nullptr, writeMask ? write : nullptr, nullptr, timeout, error);
  // The masks are written back even when the poll fails, so a caller must look at the result
  // first.
  if (readMask) *readMask = read[0] | static_cast<SocketMask>(read[1]) << 32;
  if (writeMask) *writeMask = write[0] | static_cast<SocketMask>(write[1]) << 32;
  return n;
}
