// ListFonts and ListFontsWithInfo: the path walked element by element, names gathered or answered one by one.
#pragma once
#include <cstdint>

#include "font_name_list.h"
#include "font_path_types.h"

// Names longer than a counted string can carry are not listed.
constexpr int kMaxListedNameLength = 255;

struct ListFontsState {
  ClientRecord* client;
  int32_t current;
  int32_t count;
  FontPathElement** elements;  // the snapshot, each held
  FontNameList* names;
  char* pattern;
  int maxNames;
  int patternLength;
  bool sleeping;
};

struct ListWithInfoWalk {
  char* pattern;
  int patternLength;
  int current;
  int namesWanted;
  bool started;
  void* listState;  // the element's own
};

struct ListWithInfoState {
  ClientRecord* client;
  int count;
  FontPathElement** elements;
  uint8_t* reply;
  uint32_t replySize;
  ListWithInfoWalk walk;
  ListWithInfoWalk saved;
  int savedNamesLeft;
  bool haveSaved;
  bool sleeping;
  char* savedName;  // the alias being resolved
  int aliasSteps;
};

// X error codes: 0, or 11 when the state cannot be made.
int BeginListFonts(ClientRecord* client, const char* pattern, int patternLength, int maxNames);
bool ResumeListFonts(ClientRecord* client, void* state);
ListFontsState* NewListFontsState(ClientRecord* client, const char* pattern, int patternLength, int maxNames);
void FreeListFontsState(ListFontsState* state);
int BeginListFontsWithInfo(ClientRecord* client, int patternLength, const char* pattern, int maxNames);
bool ResumeListFontsWithInfo(ClientRecord* client, void* state);
