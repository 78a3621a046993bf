// Opening fonts for clients along the font path, and closing them with their last reference.
#pragma once
#include <cstdint>

#include "font_path_types.h"

// Alias steps followed in one open or one alias of a listing; a longer chain (or a cycle) is not found.
constexpr int kMaxAliasSteps = 16;

struct OpenFontState {
  ClientRecord* client;
  int32_t current;
  int32_t count;
  FontPathElement** elements;  // the snapshot, each held
  uint32_t flags;
  bool sleeping;
  char* requestedName;  // heap copy: a substitute's name is gone before a suspended open ends
  int requestedLength;
  uint32_t fontId;
  char* triedName;  // heap copy, replaced by each alias target
  int triedLength;
  int aliasSteps;
};

// An X error code: 0 when the open has started or finished (later errors go to the client from here), 11
// BadAlloc when nothing could be started.
int OpenFontForClient(ClientRecord* client, uint32_t fontId, uint32_t flags, int nameLength, const char* name);
bool ResumeOpenFont(ClientRecord* client, void* state);
