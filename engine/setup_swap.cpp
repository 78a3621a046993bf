// The connection setup reply for a client of the other byte order, and byte swapping helpers.
#include <cstring>

#include "client.h"
#include "client_io.h"
#include "heap.h"
#include "screen.h"
#include "swap.h"

namespace {

// Produces the byte-swapped form of the connection setup data and sends ordinary replies out in
// the client's order. The setup writers leave their input untouched and build the swapped copy in
// a separate buffer, while SwapBytes16, SwapBytes32 and SwapConnectionRequest work in place. Past
// its first 32 bytes the setup block varies in layout, so it is walked record by record with a
// running offset.
constexpr uint32_t kScreenBytes = 40, kDepthBytes = 8, kVisualBytes = 24, kFormatBytes = 8;

void Copy32Swapped(uint8_t* out, const uint8_t* in) {
  out[0] = in[3];
  out[1] = in[2];
  out[2] = in[1];
  out[3] = in[0];
}
void Copy16Swapped(uint8_t* out, const uint8_t* in) {
  out[0] = in[1];
  out[1] = in[0];
}
// Reads the low byte first, so it must be given the unswapped block.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void SwapBytes16(uint8_t* p) {
  uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}

void SwapBytes32(uint8_t* p) {
  uint8_t t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}

void SwapConnectionRequest(uint8_t* request) {
  // Covers the four 16-bit fields at bytes 2, 4, 6 and 8; the first two bytes are single-byte
  // values and stay as they are.
  for (int offset = 2; offset < 10; offset += 2) SwapBytes16(request + offset);
}

void WriteSwappedSetupPrefix(ClientRecord* client, const uint8_t* prefix) {
  uint8_t out[8];
  out[0] = prefix[0];
  out[1] = prefix[1];
  for (int offset = 2; offset < 8; offset += 2) Copy16Swapped(out + offset, prefix + offset);
  ClientIo->WriteToClient(client, 8, out);
}

void WriteSwappedSetupBlock(ClientRecord* client, uint32_t size, const uint8_t* block) {
  uint32_t padded = (size + 3) & ~3u;
  auto* out = static_cast<uint8_t*>(Xalloc(padded));
  if (!out) {
    FlagClientException(client);
    return;
  }
  // The copying below skips the pad bytes inside the records; without the clearing, old heap
  // contents would go to the client.
  std::memset(out, 0, padded);
  for (int offset = 0; offset < 16; offset += 4) Copy32Swapped(out + offset, block + offset);
  Copy16Swapped(out + 16, block + 16);
  Copy16Swapped(out + 18, block + 18);
  std::memcpy(out + 20, block + 20, 8);
  // Taken from the input, because the copy in out is already swapped. A 10-byte vendor string
  // occupies 12 bytes.
  uint32_t vendorBytes = (Get16(block + 16) + 3u) & ~3u;
  std::memcpy(out + 32, block + 32, vendorBytes);
  uint32_t at = 32 + vendorBytes;
  // The counts come from the screen records the block was built from, never from the block.
  uint32_t formatBytes = kFormatBytes * static_cast<uint32_t>(OutputInfo.numPixmapFormats);
  std::memcpy(out + at, block + at, formatBytes);
  at += formatBytes;
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    const ScreenRecord* s = OutputInfo.screens[i];
    const uint8_t* in = block + at;
    uint8_t* o = out + at;
    for (int offset = 0; offset < 20; offset += 4) Copy32Swapped(o + offset, in + offset);
    for (int offset = 20; offset < 32; offset += 2) Copy16Swapped(o + offset, in + offset);
    Copy32Swapped(o + 32, in + 32);
    std::memcpy(o + 36, in + 36, 4);
    at += kScreenBytes;
    // Depths follow their screen and visuals follow their depth, so the offset must advance by
    // full record sizes even where trailing pad is not copied.
    for (int d = 0; d < s->numDepths; ++d) {
      out[at] = block[at];
      Copy16Swapped(out + at + 2, block + at + 2);
      at += kDepthBytes;
      for (int v = 0; v < s->allowedDepths[d].numVids; ++v, at += kVisualBytes) {
        Copy32Swapped(out + at, block + at);
        out[at + 4] = block[at + 4];
        out[at + 5] = block[at + 5];
        Copy16Swapped(out + at + 6, block + at + 6);
        for (int offset = 8; offset < 20; offset += 4) Copy32Swapped(out + at + offset, block + at + offset);
      }
    }
  }
  ClientIo->WriteToClient(client, static_cast<int>(padded), out);
  Xdealloc(out);
}

void WriteReplyToClient(ClientRecord* client, int size, void* reply) {
  // The table is indexed by the request's major opcode, so the request bytes must still be intact
  // when the reply is written.
  if (client->swapped)
    ReplySwapTable[client->request[0]](client, size, reply);
  else
    ClientIo->WriteToClient(client, size, reply);
}
