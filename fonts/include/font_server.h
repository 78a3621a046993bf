// Font server elements ("tcp/host:port[/catalogue+catalogue]"): the X Font Service connection with its
// start requests, access contexts, outstanding requests, byte-exact I/O and reconnection, and the fonts and
// listings fetched over it. Every reply is checked against its own packet length before it is used.
#pragma once
#include <cstdint>

#include "font_path_types.h"
#include "font_record.h"
#include "font_status.h"
#include "font_system.h"

struct ClientRecord;
struct FontNameList;

struct FontServerAlternate {
  char* name;
  uint8_t subset;
};

struct FontServerAccessContext {
  ClientRecord* client;
  FontServerAccessContext* next;
  uint32_t id;
};

enum FontServerBlockType : int {
  kBlockOpenFont = 1,
  kBlockLoadBitmaps = 2,
  kBlockListFonts = 3,
  kBlockListWithInfo = 4,
};

struct FontServerBlock {
  int type;
  ClientRecord* client;
  uint32_t sequence;  // before the awaited request was written; its reply carries this + 1
  uint8_t header[8];  // the reply's first bytes
  void* data;
  FontServerBlock* waiting;  // the next block waiting for the same answer
  FontServerBlock* next;
};

struct FontServerConnection {
  int socket;  // -1 while lost
  uint32_t sequence;
  char* connectedName;
  const char* elementName;
  uint32_t generation;
  int alternateCount;
  int majorVersion;
  FontServerAlternate* alternates;
  FontServerAccessContext* contexts;
  FontServerAccessContext* currentContext;
  bool connected;
  FontServerBlock* blocks;
  uint32_t retryTime;  // seconds
  uint32_t retryInterval;
  FontServerConnection* nextLost;
  FontPathElement* element;
  bool askPending;  // lost, and the user has not been asked about it yet
};

// Open data of a type 1 block. States: 0 OpenBitmapFont sent, 1 QueryXInfo, 2 QueryXExtents8, 3
// QueryXBitmaps8, 4 finished, 5 waiting for another block's open of the same server font.
struct FontServerOpenData {
  FontRecord* font;
  uint32_t serverId;
  int state;
  FontStatus result;  // FontStillWorking until the open has an answer
  uint32_t flags;
  uint32_t format;
  bool shared;  // font is another open's (the server had it open already)
};

struct FontServerListData {
  FontNameList* list;
  int patternLength;
  FontStatus result;
  bool finished;
};

// States: 0 awaiting a reply, 1 a name is ready, 2 the list has ended.
struct FontServerInfoData {
  int state;
  FontStatus result;
  char* name;
  int nameLength;
  FontHeader* header;
  int remaining;
};

struct FontServerFontData {
  uint32_t serverId;
  uint32_t generation;
  FontPathElement* element;
  bool bitmapsLoaded;
};

// The glyphs of a font-server font: one record per character cell of the extents, the ink records (the
// glyphs themselves unless the font is terminal-like), and the bitmap bytes in pieces of at most 32000.
struct FontServerGlyphs {
  GlyphRecord* defaultGlyph;
  uint32_t count;
  FontTable<GlyphRecord> glyphs;
  FontTable<GlyphRecord> ink;  // == glyphs when there is no separate ink array
  uint32_t pieceCount;
  FontTable<uint8_t*> pieces;
};

constexpr uint32_t kMaxFontServerPiece = 32000;

extern uint32_t FontServerSocketMask;
extern FontServerConnection* LostFontServers;
extern int FontServerTypeIndex;

int RegisterFontServerType();
int FontServerClaimsName(const char* name);
FontStatus FontServerInitElement(FontPathElement* element, uint32_t format);
FontStatus FontServerResetElement(FontPathElement* element);
FontStatus FontServerFreeElement(FontPathElement* element);
void FontServerOnWakeup(FontPathElement* element, uint32_t readMask);
void FontServerClientGone(ClientRecord* client, FontPathElement* element);
void FontServersBlockHandler(void* data, FontWaitTimeout* timeout, uint32_t* readMask);
void FontServerConnectionLost(FontServerConnection* connection);
void RetryFontServerConnections();
void CheckFontServerSocket(FontPathElement* element);

// I/O: 0, or -1 with the connection lost.
int FontServerRead(FontServerConnection* connection, void* buffer, uint32_t n);
int FontServerWrite(FontServerConnection* connection, const void* buffer, uint32_t n);
int FontServerReadPadded(FontServerConnection* connection, void* buffer, uint32_t n);
int FontServerWritePadded(FontServerConnection* connection, const void* buffer, uint32_t n);
int FontServerSkipPad(FontServerConnection* connection, uint32_t n);
int FontServerDiscard(FontServerConnection* connection, uint32_t n);
int FontServerDiscardPadded(FontServerConnection* connection, uint32_t n);
// Drops the rest of a packet whose 8-byte header was read.
int FontServerSkipReply(FontServerConnection* connection, const uint8_t* header);
// A reply that contradicts itself: the connection is given up (and reconnected later), -1.
int RejectFontServerReply(FontServerConnection* connection, const char* why);
uint32_t NextFontServerSequence(FontServerConnection* connection);
// Packet length in bytes from a header (at least 8; 0 for a header that cannot be a packet).
uint64_t FontServerPacketBytes(const uint8_t* header);
// A packet that no block awaits: KeepAlive is answered, the rest is dropped.
void HandleFontServerEvent(FontServerConnection* connection, const uint8_t* header);
// Hands a packet whose header was read to the block that awaits it (or to HandleFontServerEvent); the
// block's status, FontStillWorking while it waits for more.
FontStatus DispatchFontServerPacket(FontPathElement* element, const uint8_t* header);
// Reads packets, handing others' to their blocks, until the block's own header is in block->header; -1 when
// the connection is lost on the way.
int AwaitFontServerReply(FontPathElement* element, FontServerBlock* block);

void SelectFontServerAccessContext(FontServerConnection* connection, ClientRecord* client, bool readReply);
FontServerBlock* NewFontServerBlock(FontPathElement* element, ClientRecord* client, int type);
void RemoveFontServerBlock(FontServerConnection* connection, FontServerBlock* block);
FontServerBlock* FindClientBlock(FontServerConnection* connection, ClientRecord* client, int type);
void FreeFontServerBlockData(FontServerBlock* block);

// Server-internal font ids of fonts opened on font servers.
uint32_t NewFontServerId();
bool RegisterFontServerId(FontRecord* font, uint32_t id);
FontRecord* LookupFontServerId(uint32_t id);
void FreeFontServerId(uint32_t id);

// Fonts and lists (the element's open, close and listing operations, and the reply readers).
FontStatus FontServerOpenFont(ClientRecord* client, FontPathElement* element, uint32_t flags, const char* name,
                              int nameLength, uint32_t format, uint32_t formatMask, uint32_t fontId,
                              FontRecord** font, char** aliasName);
void FontServerCloseFont(FontPathElement* element, FontRecord* font);
FontStatus FontServerListFonts(ClientRecord* client, FontPathElement* element, const char* pattern,
                               int patternLength, int maxNames, FontNameList* names);
FontStatus FontServerStartListWithInfo(ClientRecord* client, FontPathElement* element, const char* pattern,
                                       int patternLength, int maxNames, void** listState);
FontStatus FontServerNextListWithInfo(ClientRecord* client, FontPathElement* element, char** name,
                                      int* nameLength, void** headerSlot, int* namesLeft, void* listState);
FontStatus AdvanceFontServerOpen(FontPathElement* element, FontServerBlock* block, bool readHeaderFirst);
FontStatus ReadQueryXBitmapsReply(FontPathElement* element, FontServerBlock* block);
FontStatus ReadListFontsReply(FontPathElement* element, FontServerBlock* block);
FontStatus ReadListFontsWithXInfoReply(FontPathElement* element, FontServerBlock* block);
void ConvertFontServerInfoHeader(const FontServerConnection* connection, const uint8_t* info, FontHeader* header);
FontStatus FontServerLookupGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                                  uint32_t* glyphCount, GlyphRecord** glyphs);
FontStatus FontServerLookupMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, GlyphEncoding encoding,
                                   uint32_t* glyphCount, const GlyphMetrics** metrics);
void FontServerDestroyFont(FontRecord* font);
// Drops what a block of an unfinished open or a listing holds (the connection's blocks go on reconnection).
void AbandonFontServerBlockData(FontServerConnection* connection, FontServerBlock* block);
