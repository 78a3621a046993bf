// The engine as the font system sees it, for the font tests: clients that record what is written to them,
// a resource table of fonts, sleeping and error records, and screens that may refuse a font.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "font_record.h"
#include "font_system.h"

struct SentError {
  int major, minor;
  uint32_t value;
  int error;
};

// The engine's client record is opaque to the font system; the tests bring their own.
struct ClientRecord {
  bool gone = false;
  bool marked = false;
  std::vector<uint8_t> output;
  std::vector<SentError> errors;
  int32_t lastError = 0;
  bool autoSubstitution = false;
};

struct FakeFontEngine {
  ClientRecord server;
  std::map<uint32_t, FontRecord*> fonts;
  uint32_t nextServerId = 0x100;
  bool refuseResources = false;
  bool refuseRealize = false;
  int realized = 0, unrealized = 0;
  int suspends = 0, resumes = 0;
  std::string defaultPath;
  // Sleeping clients and the ones a font server's answer has signalled; the font servers' handler pair.
  struct Sleeper {
    FontWakeFunction wake;
    void* closure;
  };
  std::map<ClientRecord*, Sleeper> sleepers;
  std::vector<ClientRecord*> signalled;
  FontBlockHandler blockHandler = nullptr;
  FontWakeupHandlerFunction wakeupHandler = nullptr;
  uint32_t generation = 1;
  // Runs the continuations of signalled clients, as the engine's work queue does.
  void RunSignalled();
  int width = 1024, height = 768, mmWidth = 270, mmHeight = 203;

  FakeFontEngine();
  ~FakeFontEngine();
  FontEngineServices services;
  // Frees the resource as the engine's resource table does (through ReleaseFont).
  void CloseFontResource(uint32_t id);
  static FakeFontEngine* current;
};

// Replies of a client's output, split by their length fields; a reply is 32 bytes + 4 x its length word.
std::vector<std::vector<uint8_t>> SplitReplies(const std::vector<uint8_t>& output);
uint16_t Card16At(const std::vector<uint8_t>& bytes, size_t at);
uint32_t Card32At(const std::vector<uint8_t>& bytes, size_t at);
// The counted strings of a reply's data, from offset at.
std::vector<std::string> CountedStrings(const std::vector<uint8_t>& bytes, size_t at, int count);
std::string MiscFontDir();
