// Authorization: the protocol table, the authority file, and the two protocols. Secrets held here are wiped
// when they are freed and never logged.
#include "authorization.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "access_control.h"
#include "heap.h"
#include "xau.h"
#include "xdmcp_library.h"

// AddXdmKey copies this into each key that comes without a random number of its own, so a later
// change here reaches only keys added afterwards.
uint8_t XdmAuthenticationRandom[8];
uint8_t XdmAuthenticationKey[8];
// BlockPasses reads the time through this pointer; a replacement must count in seconds, the unit
// of kReplayWindow.
uint32_t (*AuthorizationSeconds)() = [] { return static_cast<uint32_t>(std::time(nullptr)); };

namespace {

struct AuthorizationProtocol {
  uint16_t nameLength;
  const char* name;
  // False means that the data was refused or memory ran out, and nothing was added.
  bool (*Add)(unsigned length, const uint8_t* data, int id);
  // Gives the id of the secret that matched, or -1.
  int (*Check)(unsigned length, const uint8_t* data, const uint8_t* peer, int peerLength);
  void (*Reset)();
};

char AuthorityFile[260];
bool HaveAuthorityFile = false;
// Incremented before use, so stored secrets have ids from 1 up; CheckClientAuthorization uses 0
// for a client admitted by its host alone.
int AuthorizationIdCounter = 0;
bool AuthorityFileDue = true;
// Whether the first validation of this generation has yet to decide on the local host: the settings may read
// the file before the hosts file is read, which forgets every earlier allowance.
bool LocalHostDecisionDue = true;
// Tells AddXdmKey how to split 16 bytes of data; raised only around the store in
// AddManagerAuthorization.
bool AddingFromManager = false;

// Writes through a volatile pointer, because plain stores to memory about to be freed may be
// optimized away.
void Wipe(void* p, size_t n) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// ---- MIT-MAGIC-COOKIE-1: a shared secret compared byte for byte.

struct Cookie {
  Cookie* next;
  uint16_t length;
  int id;
  // The allocation adds the secret's length to sizeof(Cookie), so the bytes run on past the
  // declared array.
  uint8_t bytes[1];
};
Cookie* Cookies = nullptr;

bool AddCookie(unsigned length, const uint8_t* data, int id) {
  // The length is kept in 16 bits; a larger one would be cut and no longer describe the stored
  // bytes.
  if (length > 0xFFFF) return false;
  auto* c = static_cast<Cookie*>(Xalloc(static_cast<uint32_t>(sizeof(Cookie) + length)));
  if (!c) return false;
  c->length = static_cast<uint16_t>(length);
  c->id = id;
  if (length) std::memcpy(c->bytes, data, length);
  c->next = Cookies;
  Cookies = c;
  return true;
}

// Searches newest first, so if a secret was stored twice the later id is returned. The peer
// address plays no part in this protocol.
int CheckCookie(unsigned length, const uint8_t* data, const uint8_t*, int) {
  for (Cookie* c = Cookies; c; c = c->next)
    if (c->length == length && (length == 0 || std::memcmp(c->bytes, data, length) == 0)) return c->id;
  return -1;
}

void ResetCookies() {
  while (Cookie* c = Cookies) {
    // The head moves on first, since the next pointer lies in the record about to be freed.
    Cookies = c->next;
    Wipe(c->bytes, c->length);
    Xdealloc(c);
  }
}

// ---- XDM-AUTHORIZATION-1: a DES block of {random number, client address, time}, accepted once.

constexpr int64_t kReplayWindow = 1200;
// The fields take 8 + 4 + 2 + 4 = 18 bytes, padded to 24 to fill whole 8-byte DES blocks. The
// upper limit is the size of the buffer in CheckXdmBlock.
constexpr unsigned kBlockBytes = 24, kLongestBlock = 256;

struct XdmKey {
  XdmKey* next;
  uint8_t random[8];
  uint8_t key[8];
  int id;
};
struct Replay {
  Replay* next;
  uint8_t random[8];
  uint8_t address[6];
  uint32_t time;
};
XdmKey* XdmKeys = nullptr;
Replay* Replays = nullptr;
// Seconds to add to the server's time to get the clients' time.
int64_t ClockOffset = 0;
bool ClockKnown = false;

// Takes three layouts: 8 bytes are a key alone, 16 from the manager are a key whose second half is
// ignored, and 16 from elsewhere are a random number followed by the key.
bool AddXdmKey(unsigned length, const uint8_t* data, int id) {
  uint8_t random[8], key[8];
  if (length == 8) {
    std::memcpy(key, data, 8);
    std::memcpy(random, XdmAuthenticationRandom, 8);
  } else if (length == 16 && AddingFromManager) {
    std::memcpy(key, data, 8);
    // A manager's key may have any first byte; clearing it lets the key pass the test below.
    key[0] = 0;
    std::memcpy(random, XdmAuthenticationRandom, 8);
  } else if (length == 16) {
    std::memcpy(random, data, 8);
    std::memcpy(key, data + 8, 8);
  } else {
    return false;
  }
  // A DES key has 56 significant bits, held here in the last seven bytes, so the first must be
  // zero.
  if (key[0] != 0) return false;
  auto* k = static_cast<XdmKey*>(Xalloc(sizeof(XdmKey)));
  if (!k) return false;
  std::memcpy(k->random, random, 8);
  std::memcpy(k->key, key, 8);
  Wipe(key, sizeof key);
  k->id = id;
  k->next = XdmKeys;
  XdmKeys = k;
  return true;
}

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Walks by the address of each link, so removing the head needs no special case. A dropped entry
// is not missed: a copy of its block now fails the time test in BlockPasses.
void DropOldReplays(int64_t now) {
  for (Replay** link = &Replays; *link;) {
    if (Distance(now + ClockOffset, (*link)->time) > kReplayWindow) {
      Replay* gone = *link;
      *link = gone->next;
      Xdealloc(gone);
    } else {
      link = &(*link)->next;
    }
  }
}

bool IsReplay(const uint8_t* block, uint32_t time) {
  for (Replay* r = Replays; r; r = r->next)
    if (r->time == time && std::memcmp(r->random, block, 8) == 0 && std::memcmp(r->address, block + 8, 6) == 0)
      return true;
  return false;
}

void RememberBlock(const uint8_t* block, uint32_t time) {
  auto* r = static_cast<Replay*>(Xalloc(sizeof(Replay)));
  if (!r) return;
  std::memcpy(r->random, block, 8);
  std::memcpy(r->address, block + 8, 6);
  r->time = time;
  r->next = Replays;
  Replays = r;
}

// A TCP/IP client's block carries its own address and port; one captured from another host is refused.
bool NamesPeer(const uint8_t* block, const uint8_t* peer, int peerLength) {
  if (!peer || peerLength < 8) return true;
  uint16_t family;
  std::memcpy(&family, peer, 2);
  if (family != 2) return true;
  // Both sides hold address and port in network byte order, but the block puts the address first
  // and the socket address puts the port first.
  return std::memcmp(block + 8, peer + 4, 4) == 0 && std::memcmp(block + 12, peer + 2, 2) == 0;
}

// The block's time may set the learned clock only once its random number has proved the key.
bool BlockPasses(const XdmKey& k, const uint8_t* block, const uint8_t* peer, int peerLength) {
  if (std::memcmp(block, k.random, 8) != 0 || !NamesPeer(block, peer, peerLength)) return false;
  uint32_t time = static_cast<uint32_t>(block[14]) << 24 | block[15] << 16 | block[16] << 8 | block[17];
  int64_t now = AuthorizationSeconds();
  if (!ClockKnown) {
    // The first proved block sets the offset: time 5000 at server time 4400 gives 600, so at 4500
    // times from 3900 to 6300 are accepted.
    ClockOffset = static_cast<int64_t>(time) - now;
    ClockKnown = true;
  }
  DropOldReplays(now);
  if (Distance(static_cast<int64_t>(time), now + ClockOffset) > kReplayWindow || IsReplay(block, time)) return false;
  // Reached only after every test, so a refused block leaves no entry in the list.
  RememberBlock(block, time);
  return true;
}

int CheckXdmBlock(unsigned length, const uint8_t* data, const uint8_t* peer, int peerLength) {
  if (length % 8 != 0 || length < kBlockBytes || length > kLongestBlock) return -1;
  uint8_t block[kLongestBlock];
  int id = -1;
  // Each key unwraps the caller's untouched data into the local buffer, and the search ends at the
  // first key whose block passes.
  for (XdmKey* k = XdmKeys; k && id < 0; k = k->next) {
    XdmcpUnwrap(const_cast<uint8_t*>(data), k->key, block, static_cast<int>(length));
    if (BlockPasses(*k, block, peer, peerLength)) id = k->id;
  }
  Wipe(block, sizeof block);
  return id;
}

void ResetXdmKeys() {
  while (XdmKey* k = XdmKeys) {
    // The wipe below clears the next pointer too, so the list must move on before it.
    XdmKeys = k->next;
    Wipe(k, sizeof *k);
    Xdealloc(k);
  }
  while (Replay* r = Replays) {
    Replays = r->next;
    Xdealloc(r);
  }
}

const AuthorizationProtocol kProtocols[] = {
    {18, "MIT-MAGIC-COOKIE-1", AddCookie, CheckCookie, ResetCookies},
    {19, "XDM-AUTHORIZATION-1", AddXdmKey, CheckXdmBlock, ResetXdmKeys},
};

// Compares lengths first, so the client's name needs no terminating null.
const AuthorizationProtocol* FindProtocol(unsigned nameLength, const char* name) {
  for (const AuthorizationProtocol& p : kProtocols)
    if (p.nameLength == nameLength && name && std::memcmp(p.name, name, nameLength) == 0) return &p;
  return nullptr;
}

}  // namespace

void SetAuthorizationFile(const char* name) {
  HaveAuthorityFile = name && name[0];
  std::snprintf(AuthorityFile, sizeof AuthorityFile, "%s", HaveAuthorityFile ? name : "");
}

int ReadAuthorityFile() {
  // Cleared before the early returns, so a missing file is not tried again at each validation,
  // only after a reset.
  AuthorityFileDue = false;
  if (!HaveAuthorityFile) return 0;
  FILE* file = std::fopen(AuthorityFile, "rb");
  if (!file) return 0;
  AuthorizationIdCounter = 0;
  int added = 0;
  while (Xauth* entry = XauReadAuth(file)) {
    if (const AuthorizationProtocol* p = FindProtocol(entry->name_length, entry->name)) {
      p->Add(entry->data_length, reinterpret_cast<const uint8_t*>(entry->data), ++AuthorizationIdCounter);
      ++added;
    }
    // The entry can go at once because both Add functions copy the data they keep.
    XauDisposeAuth(entry);
  }
  std::fclose(file);
  return added;
}

int ValidateAuthorizationFrom(unsigned nameLength, const char* name, unsigned dataLength, const char* data,
                              const uint8_t* commsAddress, int addressLength) {
  if (AuthorityFileDue) ReadAuthorityFile();
  if (LocalHostDecisionDue) {
    LocalHostDecisionDue = false;
    // Tested after the authority file has been read: the local host is allowed by address only
    // when no secret of either kind is loaded.
    if (!Cookies && !XdmKeys) AllowLocalHost();
  }
  if (nameLength == 0) return -1;
  const AuthorizationProtocol* p = FindProtocol(nameLength, name);
  if (!p || (dataLength && !data)) return -1;
  return p->Check(dataLength, reinterpret_cast<const uint8_t*>(data), commsAddress, addressLength);
}

int ValidateAuthorization(unsigned nameLength, const char* name, unsigned dataLength, const char* data) {
  return ValidateAuthorizationFrom(nameLength, name, dataLength, data, nullptr, 0);
}

// Reads nothing itself; setting both flags leaves the authority file and the local host decision
// to the next validation.
void ResetAllAuthorizations() {
  for (const AuthorizationProtocol& p : kProtocols) p.Reset();
  AuthorityFileDue = LocalHostDecisionDue = true;
}

int StoreAuthorization(unsigned nameLength, const char* name, unsigned dataLength, const char* data) {
  const AuthorizationProtocol* p = FindProtocol(nameLength, name);
  if (!p) return 0;
  return p->Add(dataLength, reinterpret_cast<const uint8_t*>(data), ++AuthorizationIdCounter) ? 1 : 0;
}

int AddManagerAuthorization(unsigned nameLength, const char* name, unsigned dataLength, char* data) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  // Decrypts in place, so the caller's buffer holds the plain key afterwards. Data that is not
  // whole DES blocks is passed on as it came.
  if (dataLength % 8 == 0) XdmcpUnwrap(bytes, XdmAuthenticationKey, bytes, static_cast<int>(dataLength));
  AddingFromManager = true;
  int stored = StoreAuthorization(nameLength, name, dataLength, data);
  AddingFromManager = false;
  return stored;
}

int AuthorizationProtocolCount() { return static_cast<int>(sizeof kProtocols / sizeof kProtocols[0]); }

// The index is not checked and must be from 0 to AuthorizationProtocolCount() - 1.
const char* AuthorizationProtocolName(int index, int* length) {
  *length = kProtocols[index].nameLength;
  return kProtocols[index].name;
}
