// The readers of outside input in access control and XDMCP: the input's first chunk is an authority file
// (then checked with the next chunk as MIT-MAGIC-COOKIE-1 and XDM-AUTHORIZATION-1 data), the second a hosts
// file, and every further chunk a datagram to the XDMCP display, from its manager or from a stranger. A chunk
// is a sender byte, a 16-bit length and that many bytes. The display's fatal errors end the input, not the
// process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "access_control.h"
#include "authorization.h"
#include "comms_binding.h"
#include "fake_platform.h"
#include "screen.h"
#include "xdmcp.h"

namespace {

// The sender is reduced to one flag, which ReceiveFrom turns into an address.
struct Datagram {
  bool fromManager;
  std::string bytes;
};
// Filled one chunk at a time by the fuzz entry and drained by ReceiveFrom.
std::deque<Datagram> Pending;
char HostRecordName[] = "manager";
// Must equal the address that ReceiveFrom gives a datagram from the manager, or no datagram would
// seem to come from the host that was looked up.
char HostAddress[4] = {127, 0, 0, 1};
char* HostAddresses[] = {HostAddress, nullptr};
nl_hostent Host = {HostRecordName, nullptr, 2, 4, HostAddresses};

// The fixed descriptor 3 is also the bit set in the mask passed to XdmcpAfterWait.
int COMMSAPI Socket(int, int, int, int*) { return 3; }
int COMMSAPI SetOption(int, int, int, const void*, int, int*) { return 0; }
int COMMSAPI Close(int, int*) { return 0; }
int COMMSAPI SendTo(int, const void*, int length, int, const void*, int, int*) { return length; }
nl_hostent* COMMSAPI ByName(const char*, int*) { return &Host; }
nl_hostent* COMMSAPI ByNameAndProto(int, const char*, int*) { return &Host; }
nl_hostent* COMMSAPI ByAddress(const void*, int, int, int*) { return &Host; }
uint16_t COMMSAPI Htons(uint16_t v, int*) { return static_cast<uint16_t>(v >> 8 | v << 8); }
// An empty queue answers as a non-blocking socket does, with -1 and the would-block error. A
// datagram longer than the buffer is cut to length and its rest is lost.
int COMMSAPI ReceiveFrom(int, void* buffer, int length, int, void* from, int* fromLength, int* error) {
  if (Pending.empty()) {
    if (error) *error = kCommsErrWouldBlock;
    return -1;
  }
  Datagram d = Pending.front();
  Pending.pop_front();
  uint8_t address[16] = {2, 0, 0, 177, 127, 0, 0, static_cast<uint8_t>(d.fromManager ? 1 : 9)};
  std::memcpy(from, address, static_cast<size_t>(*fromLength < 16 ? *fromLength : 16));
  int n = static_cast<int>(d.bytes.size()) < length ? static_cast<int>(d.bytes.size()) : length;
  std::memcpy(buffer, d.bytes.data(), static_cast<size_t>(n));
  return n;
}

CommsEntryPoints MakeComms() {
  CommsEntryPoints t = kAbsentCommsLayer;
  t.nl_socket = Socket;
  t.nl_setsockopt = SetOption;
  t.nl_closesocket = Close;
  t.nl_sendto = SendTo;
  t.nl_recvfrom = ReceiveFrom;
  t.nl_gethostbyname = ByName;
  t.nl_gethostbynameandproto = ByNameAndProto;
  t.nl_gethostbyaddr = ByAddress;
  t.nl_htons = Htons;
  return t;
}
const CommsEntryPoints kComms = MakeComms();

// Moves data and size past one chunk. A length beyond the input is cut to what is left: 01 05 00
// 'a' 'b' gives a true flag, "ab" and an empty rest. With fewer than 3 bytes it returns false and
// leaves flag and bytes as they were.
bool NextChunk(const uint8_t*& data, size_t& size, bool* flag, std::string* bytes) {
  if (size < 3) return false;
  *flag = data[0] & 1;
  size_t length = data[1] | data[2] << 8;
  data += 3, size -= 3;
  if (length > size) length = size;
  bytes->assign(reinterpret_cast<const char*>(data), length);
  data += length, size -= length;
  return true;
}

void WriteFile(const char* name, const std::string& bytes) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  static ScopedFakePlatform platform;
  SetCommsEntryPoints(&kComms);
  bool flag = false;
  std::string authority, check, hosts;
  // The results are not checked: a short input leaves the later strings empty, and the run goes on
  // with empty files and empty check data.
  NextChunk(data, size, &flag, &authority);
  NextChunk(data, size, &flag, &check);
  NextChunk(data, size, &flag, &hosts);
  // Both files must be on disk before the readers below are pointed at them.
  WriteFile("fuzz-authority", authority);
  WriteFile("fuzz-hosts", hosts);
  SetAuthorizationFile("fuzz-authority");
  ResetAllAuthorizations();
  // The name lengths are passed separately and must match the literals: 18 characters here, 19 in
  // the next call.
  ValidateAuthorization(18, "MIT-MAGIC-COOKIE-1", static_cast<unsigned>(check.size()), check.data());
  ValidateAuthorization(19, "XDM-AUTHORIZATION-1", static_cast<unsigned>(check.size()), check.data());
  std::snprintf(HostsFileName, sizeof HostsFileName, "fuzz-hosts");
  ReadHostsFile();

  // The flag still holds the sender bit of the last chunk read, normally that of the hosts file.
  SetXdmcpSelectFirst(flag);
  SetXdmcpQueryHost("manager");
  InitXdmcp();
  try {
    std::string bytes;
    while (NextChunk(data, size, &flag, &bytes)) {
      Pending.push_back({flag, bytes});
      // Marks descriptor 3, the one Socket returned, as readable.
      uint32_t mask = 1u << 3;
      XdmcpAfterWait(nullptr, 1, &mask);
    }
  } catch (const FakeExit&) {
  }
  // A fatal error leaves the loop early; datagrams still queued would otherwise be received by the
  // next input.
  Pending.clear();
  CloseXdmcp();
  DisableXdmcp();
  ClearAllowedHosts();
  return 0;
}
