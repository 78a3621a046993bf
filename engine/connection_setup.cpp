// The X11 connection handshake and the connection setup block that the accepting reply carries.
#include <cstring>

#include "client.h"
#include "client_io.h"
#include "heap.h"
#include "ini.h"
#include "input.h"
#include "screen.h"
#include "swap.h"
#include "window.h"

// Encodes the accepting reply once, as a prefix and a block shared by every client, then admits or
// refuses each connecting client. BuildConnectionSetup must succeed before HandleConnectionSetup
// accepts anyone, since that writes straight into the block. A connection takes two passes over
// one request: HandleConnectionByteOrder settles byte order and length and requeues it, then
// HandleConnectionSetup checks version and authorization, patches the client's own values into the
// shared block and sends it. A refused client ends with status -1.
ConnectionSetupInfo ConnectionSetupBlock;

namespace {

constexpr unsigned kVendorTextId = 420;
constexpr int kMaxVendorLength = 63;
constexpr uint32_t kReleaseNumber = 5;
constexpr uint16_t kMaxRequestLength = 65535;
constexpr uint16_t kXRemoteMaxRequestLength = 4096;
constexpr int kProtocolMajor = 11, kProtocolMinor = 0;
constexpr int kPrefixBytes = 12;  // the client's connection prefix behind the 4-byte fake header
constexpr int kScreenBytes = 40, kDepthBytes = 8, kVisualBytes = 24, kFormatBytes = 8;

// Rounds up to a multiple of 4, the unit in which the protocol counts lengths: 5 gives 8, and 8
// stays 8.
uint32_t Pad4(uint32_t n) { return (n + 3) & ~3u; }

// Stores the low 16 bits, low byte first; higher bits of v are dropped, which Put32 relies on for
// its first half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Null means that a depth lists an id the screen's visuals do not contain.
const VisualRecord* FindVisual(const ScreenRecord* screen, XID id) {
  for (int i = 0; i < screen->numVisuals; ++i)
    if (screen->visuals[i].vid == id) return &screen->visuals[i];
  return nullptr;
}

// Offset 16, the root's current input mask, stays zero here because it can change after the build;
// HandleConnectionSetup fills it for each client. The depth count in byte 39 must match the depth
// entries appended behind these 40 bytes, or the client parses the rest at wrong offsets.
void WriteScreen(uint8_t* p, const ScreenRecord* s) {
  std::memset(p, 0, kScreenBytes);
  // The root id is not patched later, so root windows have to exist before the block is built;
  // otherwise clients are told 0.
  WindowRecord* root = RootWindowTable ? RootWindowTable[s->index] : nullptr;
  Put32(p + 0, root ? root->drawable.id : 0);
  Put32(p + 4, s->defColormap);
  Put32(p + 8, s->whitePixel);
  Put32(p + 12, s->blackPixel);
  Put16(p + 20, s->width);
  Put16(p + 22, s->height);
  Put16(p + 24, s->mmWidth);
  Put16(p + 26, s->mmHeight);
  Put16(p + 28, s->minInstalledCmaps);
  Put16(p + 30, s->maxInstalledCmaps);
  Put32(p + 32, s->rootVisual);
  p[36] = s->backingStoreSupport;
  p[37] = s->saveUnderSupport ? 1 : 0;
  p[38] = s->rootDepth;
  p[39] = static_cast<uint8_t>(s->numDepths);
}

// Grows the block by n bytes; false (block freed) when the heap refuses.
bool GrowBlock(uint8_t** block, uint32_t* size, uint32_t n) {
  auto* grown = static_cast<uint8_t*>(Xrealloc(*block, *size + n));
  if (!grown) {
    Xdealloc(*block);
    *block = nullptr;
    return false;
  }
  // Only the new tail is cleared, so padding and skipped entries in it read as zero.
  std::memset(grown + *size, 0, n);
  *block = grown;
  *size += n;
  return true;
}

// Adds the masks kept in the root's optional part to its own event mask; without a root the result
// is 0.
uint32_t RootInputMask(const ScreenRecord* screen) {
  WindowRecord* root = RootWindowTable ? RootWindowTable[screen->index] : nullptr;
  if (!root) return 0;
  uint32_t mask = root->eventMask;
  if (root->optional) mask |= root->optional->otherEventMasks;
  return mask;
}

// The prefix goes first, because it tells the client how much data follows.
void SendSetup(ClientRecord* client, const uint8_t* prefix, const uint8_t* block, uint32_t size) {
  if (client->swapped) {
    WriteSwappedSetupPrefix(client, prefix);
    WriteSwappedSetupBlock(client, size, block);
  } else {
    ClientIo->WriteToClient(client, 8, prefix);
    ClientIo->WriteToClient(client, static_cast<int>(size), block);
  }
}

int RefuseConnection(ClientRecord* client, const char* reason) {
  uint32_t length = static_cast<uint32_t>(std::strlen(reason));
  // The text length travels in a single byte of the prefix, so longer reasons are cut.
  if (length > 255) length = 255;
  // Byte 0 stays 0, which marks a refusal; an accepting prefix has 1 there.
  uint8_t prefix[8] = {0};
  prefix[1] = static_cast<uint8_t>(length);
  Put16(prefix + 2, kProtocolMajor);
  Put16(prefix + 4, kProtocolMinor);
  // Counts 4-byte units: the 25 characters of "Protocol version mismatch" give 28 / 4 = 7.
  Put16(prefix + 6, (length + 3) / 4);
  if (client->swapped)
    WriteSwappedSetupPrefix(client, prefix);
  else
    ClientIo->WriteToClient(client, 8, prefix);
  // The output layer pads each piece to a multiple of 4.
  ClientIo->WriteToClient(client, static_cast<int>(length), reason);
  client->status = -1;
  return -1;
}

}  // namespace

// Returns 1 with the shared block in place, or 0 when memory runs out. The first allocation covers
// the fixed part, vendor text, formats and bare screens; depths and visuals are added by GrowBlock
// as they are met. The globals are assigned only at the end, so a failed build leaves
// ConnectionSetupBlock untouched.
int BuildConnectionSetup() {
  char vendor[kMaxVendorLength + 1];
  int vendorLength = MyLoadString(kVendorTextId, vendor, sizeof vendor);
  uint32_t formats = static_cast<uint32_t>(OutputInfo.numPixmapFormats);
  uint32_t screens = static_cast<uint32_t>(OutputInfo.numScreens);
  // A 10-character vendor text, 7 formats and 1 screen start at 32 + 12 + 56 + 40 = 140 bytes.
  uint32_t size = 32 + Pad4(static_cast<uint32_t>(vendorLength)) + kFormatBytes * formats + kScreenBytes * screens;
  auto* block = static_cast<uint8_t*>(Xalloc(size));
  if (!block) return 0;
  std::memset(block, 0, size);

  Put32(block + 0, kReleaseNumber);
  Put32(block + 8, kClientIdMask);
  Put32(block + 12, CorePointerMotionBufferSize());
  Put16(block + 16, static_cast<uint32_t>(vendorLength));
  Put16(block + 18, kMaxRequestLength);
  block[20] = static_cast<uint8_t>(screens);
  block[21] = static_cast<uint8_t>(formats);
  block[22] = static_cast<uint8_t>(OutputInfo.imageByteOrder);
  block[23] = static_cast<uint8_t>(OutputInfo.bitmapBitOrder);
  block[24] = static_cast<uint8_t>(OutputInfo.bitmapScanlineUnit);
  block[25] = static_cast<uint8_t>(OutputInfo.bitmapScanlinePad);
  block[26] = CoreKeyboardMinKeycode();
  block[27] = CoreKeyboardMaxKeycode();
  std::memcpy(block + 32, vendor, static_cast<size_t>(vendorLength));

  uint32_t at = 32 + Pad4(static_cast<uint32_t>(vendorLength));
  for (uint32_t i = 0; i < formats; ++i, at += kFormatBytes) {
    block[at] = OutputInfo.formats[i].depth;
    block[at + 1] = OutputInfo.formats[i].bitsPerPixel;
    block[at + 2] = OutputInfo.formats[i].scanlinePad;
  }
  uint32_t firstScreen = at;
  for (uint32_t i = 0; i < screens; ++i) {
    const ScreenRecord* s = OutputInfo.screens[i];
    WriteScreen(block + at, s);
    at += kScreenBytes;
    for (int d = 0; d < s->numDepths; ++d) {
      const DepthRecord& depth = s->allowedDepths[d];
      // A depth with 2 visuals adds 8 + 2 * 24 = 56 bytes. The block may move here, so p is taken
      // only afterwards.
      if (!GrowBlock(&block, &size, kDepthBytes + kVisualBytes * depth.numVids)) return 0;
      uint8_t* p = block + at;
      p[0] = depth.depth;
      Put16(p + 2, depth.numVids);
      at += kDepthBytes;
      for (int v = 0; v < depth.numVids; ++v, at += kVisualBytes) {
        const VisualRecord* visual = FindVisual(s, depth.vids[v]);
        // The loop step still advances, so an unknown visual leaves 24 zero bytes and the
        // announced count stays true.
        if (!visual) continue;
        uint8_t* q = block + at;
        Put32(q + 0, visual->vid);
        q[4] = static_cast<uint8_t>(visual->visualClass);
        q[5] = static_cast<uint8_t>(visual->bitsPerRGBValue);
        Put16(q + 6, visual->colormapEntries);
        Put32(q + 8, visual->redMask);
        Put32(q + 12, visual->greenMask);
        Put32(q + 16, visual->blueMask);
      }
    }
  }

  ConnectionSetupBlock.block = block;
  ConnectionSetupBlock.size = size;
  ConnectionSetupBlock.firstScreenOffset = firstScreen;
  uint8_t* prefix = ConnectionSetupBlock.prefix;
  std::memset(prefix, 0, 8);
  prefix[0] = 1;
  Put16(prefix + 2, kProtocolMajor);
  Put16(prefix + 4, kProtocolMinor);
  // The length excludes the prefix: a 196-byte block is announced as 49 units.
  Put16(prefix + 6, size / 4);
  return 1;
}

// No client can be accepted after this until BuildConnectionSetup has run again.
void FreeConnectionSetup() {
  Xdealloc(ConnectionSetupBlock.block);
  ConnectionSetupBlock.block = nullptr;
  ConnectionSetupBlock.size = 0;
}

// First pass. The first byte names the client's byte order, 'l' for little-endian and 'B' for
// big-endian; any other value ends the connection without a reply.
int HandleConnectionByteOrder(ClientRecord* client) {
  uint8_t* prefix = client->request + 4;
  uint8_t order = prefix[0];
  if (order != 'l' && order != 'B') {
    client->status = -1;
    return -1;
  }
  if (order == 'B') {
    // Swapping the prefix in place lets this pass and the next read it with Get16.
    client->swapped = 1;
    SwapConnectionRequest(prefix);
  }
  uint32_t nameLength = Get16(prefix + 6);
  uint32_t dataLength = Get16(prefix + 8);
  // Four units cover the 4-byte header and the 12-byte prefix. A name of 18 bytes and data of 16
  // give 4 + 5 + 4 = 13. Even two lengths of 65535 give 32772, which fits the 16-bit field.
  uint32_t units = 4 + (nameLength + 3) / 4 + (dataLength + 3) / 4;
  client->request[0] = 2;
  // The input layer swaps a swapped client's length field back when it reads the request again.
  uint16_t stored = static_cast<uint16_t>(units);
  Put16(client->request + 2, client->swapped ? Swap16(stored) : stored);
  ClientIo->RequeueCurrentRequest(client);
  return client->status;
}

// Second pass. A wrong version is refused before the authorization data is looked at; a null
// reason from the check means acceptance.
int HandleConnectionSetup(ClientRecord* client) {
  const uint8_t* prefix = client->request + 4;
  uint32_t major = Get16(prefix + 2), minor = Get16(prefix + 4);
  uint32_t nameLength = Get16(prefix + 6), dataLength = Get16(prefix + 8);
  const char* reason = nullptr;
  if (major != kProtocolMajor || minor != kProtocolMinor) {
    reason = "Protocol version mismatch";
  } else {
    // The request's length covers the padded name and data (set by the byte-order step); never read past it.
    uint64_t needed = 16 + Pad4(nameLength) + static_cast<uint64_t>(Pad4(dataLength));
    if (needed > static_cast<uint64_t>(client->requestLength) * 4) {
      client->status = -1;
      return -1;
    }
    const char* name = reinterpret_cast<const char*>(client->request + 16);
    const char* data = name + Pad4(nameLength);
    reason = ClientIo->CheckClientAuthorization(client, nameLength, name, dataLength, data);
  }
  if (reason) return RefuseConnection(client, reason);

  // Only accepted clients are counted and switched to the ordinary request table that matches
  // their byte order.
  ++ClientCount;
  client->requestTable = client->swapped ? SwappedRequestHandlerTable : RequestHandlerTable;
  client->sequence = 0;
  uint8_t* block = ConnectionSetupBlock.block;
  // The block still holds the previous client's values, so these fields must be rewritten before
  // each send.
  Put32(block + 4, client->idBase);
  Put32(block + 8, kClientIdMask);
  uint32_t at = ConnectionSetupBlock.firstScreenOffset;
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    const ScreenRecord* s = OutputInfo.screens[i];
    Put32(block + at + 16, RootInputMask(s));
    at += kScreenBytes;
    // Repeats the stride of BuildConnectionSetup; depth and visual counts must not change after
    // the build, or the masks land in the wrong place.
    for (int d = 0; d < s->numDepths; ++d) at += kDepthBytes + kVisualBytes * s->allowedDepths[d].numVids;
  }
  if (ClientIo->ClientIsXRemote(client)) Put16(block + 18, kXRemoteMaxRequestLength);
  SendSetup(client, ConnectionSetupBlock.prefix, block, ConnectionSetupBlock.size);
  // Restores the common limit, or the next ordinary client would be told 4096.
  Put16(block + 18, kMaxRequestLength);
  return client->status;
}
