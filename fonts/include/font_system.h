// The font system as the protocol engine reaches it: start-up and shutdown per generation, the services the
// engine lends it, the server's default font and the font resources' delete function.
#pragma once
#include <cstdint>

struct ClientRecord;
struct FontRecord;

// A sleeping client's continuation; answers true when its work item may be dropped.
using FontWakeFunction = bool (*)(ClientRecord* client, void* closure);

// The wait's time-out as the block handlers see it (seconds and microseconds).
struct FontWaitTimeout {
  int32_t seconds;
  int32_t microseconds;
};
using FontBlockHandler = void (*)(void* data, FontWaitTimeout* timeout, uint32_t* readMask);
using FontWakeupHandlerFunction = void (*)(void* data, int waitResult, uint32_t* readMask);

// What the font system needs of the protocol engine. The fonts library links no engine code, so the engine
// hands this table to InitFontSystem; tests hand in their own.
struct FontEngineServices {
  ClientRecord* (*serverClient)();
  bool (*clientGone)(const ClientRecord* client);
  // The client is to be disconnected after its current request.
  bool (*clientMarkedForDisconnect)(const ClientRecord* client);
  uint32_t (*newServerId)();
  // Enters the font as a font resource; on failure the resource layer has already dropped one reference.
  bool (*addFontResource)(uint32_t id, FontRecord* font);
  FontRecord* (*lookupFontResource)(uint32_t id);
  bool (*suspendClient)(ClientRecord* client, FontWakeFunction wake, void* closure);
  void (*resumeClient)(ClientRecord* client);
  void (*closeClientConnection)(ClientRecord* client);
  void (*disconnectClient)(ClientRecord* client);
  void (*sendProtocolError)(ClientRecord* client, int major, int minor, uint32_t value, int error);
  int (*writeToClient)(ClientRecord* client, int count, const void* bytes);
  // A reply header in the client's byte order (through its reply swapper when it is swapped).
  void (*writeReply)(ClientRecord* client, int size, void* reply);
  // Every screen's RealizeFont; false when one refuses.
  bool (*realizeFont)(FontRecord* font);
  void (*unrealizeFont)(FontRecord* font);
  void (*firstScreenSize)(int* width, int* height, int* mmWidth, int* mmHeight);
  // The configured path text that SetFontPath with no names installs again.
  const char* defaultFontPath;
  // The font servers' handler pair around each wait for work; 0 when it cannot be registered.
  int (*addBlockWakeupHandlers)(FontBlockHandler block, FontWakeupHandlerFunction wakeup, void* data);
  void (*removeBlockWakeupHandlers)(FontBlockHandler block, FontWakeupHandlerFunction wakeup, void* data);
  // Runs a sleeping client's continuation again (a font server's answer has come).
  int (*signalSuspendedClient)(ClientRecord* client);
  uint32_t (*serverGeneration)();
  // The error an open stores for a late answer, and the client's "continue with automatic substitution"
  // flag; font substitution uses them.
  void (*setClientLastError)(ClientRecord* client, int32_t error, uint32_t value);
  int32_t (*clientLastError)(const ClientRecord* client);
  bool (*clientAutoSubstitution)(const ClientRecord* client);
  void (*setClientAutoSubstitution)(ClientRecord* client, bool on);
};

extern const FontEngineServices* FontEngine;

// Returns 0.
int InitFontSystem(const FontEngineServices* services);
void ShutdownFontSystem();
// Installs a path text (elements separated by TAB, ',' or ';'); an X error code, 0 on success.
int SetFontPathFromString(const char* path);
// Opens the font as DefaultTextFont; false when it cannot be opened.
bool OpenServerDefaultFont(const char* name);
extern FontRecord* DefaultTextFont;
void ResetFontPrivateSlots();
int NextFontPrivateSlot();
void ForgetClientFonts(ClientRecord* client);
// The delete function of font resources: drops one reference, closing the font with the last.
int ReleaseFont(void* value, uint32_t id);
FontRecord* AddFontReference(FontRecord* font);
