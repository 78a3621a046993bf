// Font substitution: when an open finds no font, similar names are searched by widening the requested
// name step by step, and the chosen one is opened under the client's font id while the client sleeps.
#pragma once
#include <cstdint>

#include "font_list.h"
#include "font_name_list.h"

struct ClientRecord;

// 0 disabled, 1 interactive, 2 automatic.
extern int FontSubstitutionMode;

// Outcomes of a request.
enum : int { kSubstituteChosen = 1, kSubstituteCancelled = 2, kSubstituteSuggest = 1338 };
// The mode combo's entries.
enum : int { kSubstituteThisRequest = 0, kSubstituteThisSession = 1, kSubstitutePermanent = 2 };

// Patterns are built in blocks of this size; longer names get no substitution.
constexpr int kSubstitutionPatternBytes = 1024;
constexpr int kSubstitutionLevels = 17;

struct FontSubstitutionRequest {
  ListFontsState* list;  // its pattern is the current search pattern, its names the current level's
  uint32_t fontId;
  uint32_t openFlags;
  char* substitute;
  int substituteLength;
  char* requestedName;
  int requestedLength;
  int level;
  void* dialog;  // null while none exists
  int outcome;
  bool outcomePending;
  char* base;  // the name the templates apply to; may be requestedName itself
  // Every name offered so far, in the order found, each once.
  FontNameList* candidates;
  int32_t error;  // the X error the open would have sent
  bool sleeping;
  bool offered;  // the candidates are before the user, who answers through the dialog
};

// The dialog as the display back end makes it; without it (the host build) only automatic choices happen.
struct FontSubstitutionDialogOps {
  // A hidden dialog for the request; null when it cannot be made.
  void* (*create)(FontSubstitutionRequest* request);
  void (*destroy)(void* dialog);
  void (*enable)(void* dialog, bool enabled);
  // Fills the list with the candidates, selects the first, enables the dialog and shows it.
  void (*present)(void* dialog, const FontNameList* candidates);
};
extern const FontSubstitutionDialogOps* FontSubstitutionDialogs;

// 0, or 11 when memory is short.
int BeginFontSubstitution(ClientRecord* client, const char* requestedName, int length, int maxSuggestions,
                          uint32_t fontId, uint32_t openFlags);
// Drives the request; also the client's wake function while it sleeps.
bool RunFontSubstitution(ClientRecord* client, void* request);
// 0, or -1 when every level is used.
int NextSubstitutionPattern(FontSubstitutionRequest* request);
// A new pattern (a kSubstitutionPatternBytes heap block), or null when the name is no dashed name or the
// result would not fit.
char* ApplySubstitutionTemplate(const char* name, const char* pattern);
// A name with one '*' and fewer than 15 dashes widened to 14 dashes; null otherwise.
char* ExpandWildcardName(const char* name, int length);
// A copy without '*', or null when nothing remains.
char* StripAsterisks(const char* name);
int ShowFontSubstitutionDialog(FontSubstitutionRequest* request);
void CloseFontSubstitutionDialog(FontSubstitutionRequest* request);

// What the dialog's buttons do. Each makes the outcome pending and signals the client.
// selection: the mode combo's entry (-1 none); maxSuggestions: the typed limit (-1 keeps the setting).
void ChooseFontSubstitute(FontSubstitutionRequest* request, const char* substitute, int selection,
                          int maxSuggestions, bool continueAutomatic);
void CancelFontSubstitution(FontSubstitutionRequest* request, bool continueAutomatic);
// false when the pattern is empty or too long (nothing changes).
bool SuggestFontSubstitutes(FontSubstitutionRequest* request, const char* pattern, int maxSuggestions);
