// Font substitution: the candidate search by widening templates, the choice (automatic or through the
// dialog), and the late answer to the client's OpenFont.
#include "font_substitution.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "font_open.h"
#include "font_path.h"
#include "font_system.h"
#include "global_aliases.h"
#include "heap.h"
#include "ini.h"
#include "log.h"
#include "xlfd_names.h"

// Answers an OpenFont whose name was not found by looking for a similar font.
// BeginFontSubstitution builds a request, and RunFontSubstitution lists one pattern after another
// along the font path, merging the names found into one candidate list. The search ends when a
// level is full or no pattern is left; then the first candidate is taken or the dialog is shown.
// Choosing, cancelling or suggesting a pattern only records an outcome and signals the sleeping
// client, and the next RunFontSubstitution call acts on it. The request lives across these sleeps
// until Finish releases it.
int FontSubstitutionMode = 0;
// While this is null no dialog can be made, so a request that is not settled automatically ends in
// an error.
const FontSubstitutionDialogOps* FontSubstitutionDialogs = nullptr;

namespace {

constexpr unsigned kFailedToFindFontText = 1495;
constexpr unsigned kDefaultFontKey = 9442;
constexpr unsigned kDefaultFontDefault = 9447;
constexpr unsigned kSubstitutionModeKey = 11322;
constexpr unsigned kMaxSuggestionsKey = 11332;
// The setting is read into a block of kSubstitutionPatternBytes, so this limit must not be larger
// than that.
constexpr int kDefaultFontBytes = 128;
constexpr int kOpenFontOpcode = 45;
constexpr int kXlfdFields = 14;
constexpr int kMostSuggestions = 65535;

// In a template '+' keeps the name's field, '*' opens it, and '?text' keeps it unless it is empty
// or a lone asterisk, when text is used. The second eight repeat the first eight but keep the
// thirteenth field as it is. Entry 1 turns
// -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1 into
// -misc-fixed-medium-r-semicondensed--*-120-*-*-c-*-iso8859-1.
const char* const kTemplates[16] = {
    "-*-+-+-+-+-+-+-+-+-+-+-+-?iso8859-+", "-+-+-+-+-+-+-*-+-*-*-+-*-?iso8859-+",
    "-*-+-+-+-+-+-*-+-*-*-+-*-?iso8859-+", "-*-*-+-+-+-+-+-+-+-+-+-+-?iso8859-+",
    "-*-*-+-+-+-+-*-+-*-*-+-*-?iso8859-+", "-+-+-+-+-+-+-+-*-*-*-+-*-?iso8859-+",
    "-*-+-+-+-+-+-+-*-*-*-+-*-?iso8859-+", "-*-*-*-*-*-*-*-*-*-*-*-*-?iso8859-+",
    "-*-+-+-+-+-+-+-+-+-+-+-+-+-+",        "-+-+-+-+-+-+-*-+-*-*-+-*-+-+",
    "-*-+-+-+-+-+-*-+-*-*-+-*-+-+",        "-*-*-+-+-+-+-+-+-+-+-+-+-+-+",
    "-*-*-+-+-+-+-*-+-*-*-+-*-+-+",        "-+-+-+-+-+-+-+-*-*-*-+-*-+-+",
    "-*-+-+-+-+-+-+-*-*-*-+-*-+-+",        "-*-*-*-*-*-*-*-*-*-*-*-*-+-+",
};

// At least 1, because with a limit of 0 the first level would count as full without holding a
// name.
int ClampSuggestions(int count) { return std::clamp(count, 1, kMostSuggestions); }

// Writes into a fixed pattern block; false once it is full (the NUL included).
struct PatternWriter {
  char* out;
  int at;
  bool Put(const char* text, size_t length) {
    // The sum is taken in 64 bits so that it cannot wrap. On refusal nothing is written, and the
    // text so far stays terminated.
    if (static_cast<uint64_t>(at) + length + 1 > kSubstitutionPatternBytes) return false;
    std::memcpy(out + at, text, length);
    at += static_cast<int>(length);
    out[at] = '\0';
    return true;
  }
};

size_t FieldLength(const char* field) {
  const char* end = std::strchr(field, '-');
  return end ? static_cast<size_t>(end - field) : std::strlen(field);
}

// The start of the next field, or the end of the text.
const char* AfterField(const char* field) {
  // At the end of the text this stays on the NUL, so a name with too few fields yields empty ones
  // instead of being read past its end.
  const char* end = field + FieldLength(field);
  return *end == '-' ? end + 1 : end;
}

// The base for the templates: the name itself when it is a 14-field name, else its wildcard expansion
// when that is a dashed name the templates can read.
char* MakeBase(const char* name, int length, char* ownCopy) {
  char probe[kSubstitutionPatternBytes];
  ScalableFields fields;
  // A name too long for the probe is not parsed and goes straight to the wildcard expansion.
  if (length < kSubstitutionPatternBytes) {
    std::memcpy(probe, name, static_cast<size_t>(length));
    probe[length] = '\0';
    if (ParseXlfdName(probe, sizeof probe, &fields, kXlfdParseOnly)) return ownCopy ? ownCopy : CopyFontName(name, length);
  }
  char* expanded = ExpandWildcardName(name, length);
  // An expansion of a name such as "*fixed" starts with an asterisk, and ApplySubstitutionTemplate
  // refuses that. A null base makes NextSubstitutionPattern search for the name as a substring
  // instead.
  if (expanded && expanded[0] != '-') {
    Xdealloc(expanded);
    return nullptr;
  }
  return expanded;
}

void FreeBase(FontSubstitutionRequest* request) {
  // The base may be the requestedName pointer itself, which Finish releases separately; freeing it
  // here as well would free it twice.
  if (request->base != request->requestedName) Xdealloc(request->base);
  request->base = nullptr;
}

ClientRecord* ClientOf(const FontSubstitutionRequest* request) { return request->list->client; }

bool ClientWantsAutomatic(const ClientRecord* client) {
  return FontEngine->clientAutoSubstitution && FontEngine->clientAutoSubstitution(client);
}

void SetClientAutomatic(ClientRecord* client, bool on) {
  if (FontEngine->setClientAutoSubstitution) FontEngine->setClientAutoSubstitution(client, on);
}

bool NewLevelList(FontSubstitutionRequest* request) {
  // The new list is made before the old one goes, so a failure leaves the request whole for
  // Finish.
  FontNameList* fresh = NewFontNameList(std::min(request->list->maxNames, 100));
  if (!fresh) return false;
  FreeFontNameList(request->list->names);
  request->list->names = fresh;
  // Each pattern is listed from the first path element again.
  request->list->current = 0;
  return true;
}

bool HasCandidate(const FontNameList* list, const char* name, int length) {
  for (int32_t i = 0; i < list->count; ++i)
    if (list->lengths[i] == length && strncasecmp(list->names[i], name, static_cast<size_t>(length)) == 0)
      return true;
  return false;
}

// Keeps the level's names beyond the level, since NewLevelList throws the list away. Different
// templates often match the same font, so duplicates are dropped, ignoring case.
void CollectLevel(FontSubstitutionRequest* request) {
  const FontNameList* level = request->list->names;
  for (int32_t i = 0; i < level->count; ++i)
    if (!HasCandidate(request->candidates, level->names[i], level->lengths[i]))
      AddFontName(request->candidates, level->names[i], level->lengths[i]);
}

void Sleep(ClientRecord* client, FontSubstitutionRequest* request) {
  // The flag keeps suspend and resume paired: a search that was woken and must wait again does not
  // suspend the client twice.
  if (request->sleeping) return;
  request->sleeping = true;
  FontEngine->suspendClient(client, RunFontSubstitution, request);
}

void Wake(ClientRecord* client, FontSubstitutionRequest* request) {
  if (!request->sleeping) return;
  request->sleeping = false;
  FontEngine->resumeClient(client);
}

void Finish(ClientRecord* client, FontSubstitutionRequest* request) {
  // After this call the request no longer exists and the client may be disconnected, so callers
  // return at once without touching either.
  bool gone = FontEngine->clientGone(client);
  // The dialog refers to the request: it goes first.
  CloseFontSubstitutionDialog(request);
  Wake(client, request);
  FreeListFontsState(request->list);
  FreeFontNameList(request->candidates);
  Xdealloc(request->substitute);
  FreeBase(request);
  Xdealloc(request->requestedName);
  Xdealloc(request);
  // A disconnect that was asked for meanwhile is carried out only now, when nothing of the request
  // is left to refer to the client.
  if (!gone && FontEngine->clientMarkedForDisconnect(client)) FontEngine->disconnectClient(client);
}

void SendLateError(ClientRecord* client, FontSubstitutionRequest* request) {
  ReportErrorById(kFailedToFindFontText, request->requestedName);
  // The error code was fixed in BeginFontSubstitution, so the client hears why its own open
  // failed, not how the search went.
  FontEngine->sendProtocolError(client, kOpenFontOpcode, 0, request->fontId, request->error);
  if (FontEngine->setClientLastError) FontEngine->setClientLastError(client, -1, request->fontId);
}

void SignalClient(FontSubstitutionRequest* request, int outcome, bool continueAutomatic) {
  SetClientAutomatic(ClientOf(request), continueAutomatic);
  request->outcome = outcome;
  // The outcome must be in place before the signal: a woken RunFontSubstitution that finds none
  // pending takes it that the user has not answered yet.
  request->outcomePending = true;
  FontEngine->signalSuspendedClient(ClientOf(request));
}

// Installs the current path again, so that the Global Aliases element is rebuilt with the new alias; a
// client's own path is kept.
void ReinstallFontPath() {
  int count = 0, total = 0;
  const uint8_t* data = GetFontPathData(&count, &total);
  if (!data) return;
  // The names and a length byte for each.
  uint32_t bytes = static_cast<uint32_t>(total) + static_cast<uint32_t>(count);
  auto* copy = static_cast<uint8_t*>(Xalloc(bytes + 1));
  if (!copy) return;
  // The path is installed from a private copy, so the input does not depend on the path that is
  // being replaced.
  std::memcpy(copy, data, bytes);
  int failing = -1;
  // The result is not looked at; a failed installation does not stop the substitution itself.
  InstallFontPath(count, copy, &failing, nullptr);
  Xdealloc(copy);
}

// The pending outcome; true when the request has ended.
bool ActOnOutcome(ClientRecord* client, FontSubstitutionRequest* request) {
  // Cleared first, because a suggestion keeps the request alive and a later wake must not act on
  // the same answer again.
  request->outcomePending = false;
  switch (request->outcome) {
    case kSubstituteChosen: {
      // The client is resumed before the open, and the Wake inside Finish then does nothing.
      Wake(client, request);
      int result = OpenFontForClient(client, request->fontId, request->openFlags, request->substituteLength,
                                     request->substitute);
      // A failure here is reported with the new open's own result, not with the stored error of
      // the first one.
      if (result != 0) FontEngine->sendProtocolError(client, kOpenFontOpcode, 0, request->fontId, result);
      Finish(client, request);
      return true;
    }
    case kSubstituteSuggest: {
      // A suggestion starts the search afresh with the dialog still open. The user's pattern,
      // already in the list, is searched as typed before the templates are applied to it. If
      // memory runs out, the request ends with the late error.
      if (!NewLevelList(request)) break;
      request->level = 0;
      request->offered = false;
      FreeFontNameList(request->candidates);
      request->candidates = NewFontNameList(8);
      if (!request->candidates) break;
      FreeBase(request);
      // No own copy is passed, so the base is a separate block: NextSubstitutionPattern frees the
      // list's pattern while the base is still needed.
      request->base = MakeBase(request->list->pattern, request->list->patternLength, nullptr);
      return false;
    }
    default:
      break;
  }
  SendLateError(client, request);
  Finish(client, request);
  return true;
}

// Lists the current pattern along the path; false when the client must wait for an element.
bool ListLevel(ClientRecord* client, FontSubstitutionRequest* request) {
  ListFontsState* list = request->list;
  // The position and the names found are kept in the request, so after a sleep the listing goes on
  // with the element that made it wait.
  while (list->current < list->count && list->names->count <= list->maxNames) {
    FontPathElement* element = list->elements[list->current];
    FontStatus status = TypeOfElement(element)->listFonts(client, element, list->pattern, list->patternLength,
                                                          list->maxNames - list->names->count, list->names);
    if (status == FontSuspended) {
      // The user cannot answer from a half-filled list; RunFontSubstitution enables the dialog
      // again once the level is complete.
      if (request->dialog && FontSubstitutionDialogs) FontSubstitutionDialogs->enable(request->dialog, false);
      Sleep(client, request);
      return false;
    }
    // Another failure ends this level early, but the names already listed still count.
    if (status != FontOk) break;
    ++list->current;
  }
  return true;
}

// The search is over for now: the first candidate is taken, or the user is asked. False when nothing can
// answer the request.
bool OfferCandidates(ClientRecord* client, FontSubstitutionRequest* request) {
  const FontNameList* candidates = request->candidates;
  // Even in automatic mode an empty candidate list leads to the dialog, as there is nothing to
  // choose.
  if ((FontSubstitutionMode == 2 || ClientWantsAutomatic(client)) && candidates->count > 0) {
    request->offered = true;
    // The client has to be asleep before ChooseFontSubstitute signals it. The -1 passed there
    // leaves the saved settings alone.
    Sleep(client, request);
    ChooseFontSubstitute(request, candidates->names[0], kSubstituteThisSession, -1, ClientWantsAutomatic(client));
    return true;
  }
  // A dialog left open by an earlier suggestion is used again.
  if (!request->dialog && ShowFontSubstitutionDialog(request) != 0) return false;
  request->offered = true;
  FontSubstitutionDialogs->present(request->dialog, candidates);
  Sleep(client, request);
  return true;
}

}  // namespace

// Returns 0 once the request answers the client by itself, even if that answer was an error sent
// at once. Returns 11 when the request could not be allocated; then nothing is kept and the caller
// has to report it.
int BeginFontSubstitution(ClientRecord* client, const char* requestedName, int length, int maxSuggestions,
                          uint32_t fontId, uint32_t openFlags) {
  auto* request = static_cast<FontSubstitutionRequest*>(Xalloc(sizeof(FontSubstitutionRequest)));
  if (!request) return 11;
  // Finish depends on the zeroed fields: it may run before there is a base, a substitute or a
  // dialog.
  std::memset(request, 0, sizeof(*request));
  request->fontId = fontId;
  request->openFlags = openFlags;
  // Read before the search starts, with "font not found" standing in when no error is recorded.
  request->error = FontEngine->clientLastError ? FontEngine->clientLastError(client) : 0;
  if (request->error <= 0) request->error = FontStatusToXError(FontNotFound);
  if (length < 0) length = 0;
  request->requestedName = CopyFontName(requestedName, length);
  request->requestedLength = length;
  request->list = request->requestedName
                      ? NewListFontsState(client, requestedName, length, ClampSuggestions(maxSuggestions))
                      : nullptr;
  // Each allocation depends on the one before, so the single test below catches a failure of any
  // of them.
  request->candidates = request->list ? NewFontNameList(8) : nullptr;
  if (!request->candidates) {
    if (request->list) FreeListFontsState(request->list);
    FreeFontNameList(request->candidates);
    Xdealloc(request->requestedName);
    Xdealloc(request);
    return 11;
  }
  // The templates work in fixed pattern blocks: a longer name gets its error at once.
  if (length >= kSubstitutionPatternBytes) {
    SendLateError(client, request);
    Finish(client, request);
    return 0;
  }
  request->base = MakeBase(requestedName, length, request->requestedName);
  // The search starts with the first widened pattern, since the name as given has already failed.
  NextSubstitutionPattern(request);
  RunFontSubstitution(client, request);
  return 0;
}

// Runs once from BeginFontSubstitution and again at each wake of the client, so it first works out
// why it was called: client gone, answer given, or an element ready to go on.
bool RunFontSubstitution(ClientRecord* client, void* closure) {
  auto* request = static_cast<FontSubstitutionRequest*>(closure);
  if (FontEngine->clientGone(client)) {
    ListFontsState* list = request->list;
    if (list->current < list->count) {
      // The element the listing stopped at may still be holding something for this client and is
      // told to drop it.
      FontPathElement* element = list->elements[list->current];
      if (TypeOfElement(element)->clientGone) TypeOfElement(element)->clientGone(client, element);
    }
    Finish(client, request);
    return true;
  }
  if (request->outcomePending) {
    if (ActOnOutcome(client, request)) return true;
  } else if (request->offered) {
    // Woken with no answer yet: the user still has the dialog.
    return true;
  }
  for (;;) {
    if (request->list->patternLength == 0) {
      // Nothing left to search for (an empty DefaultFont setting): the client gets its error now.
      SendLateError(client, request);
      Finish(client, request);
      return true;
    }
    if (!ListLevel(client, request)) return true;
    if (request->dialog && FontSubstitutionDialogs) FontSubstitutionDialogs->enable(request->dialog, true);
    CollectLevel(request);
    // Fullness is measured on the current level, not on all candidates. With a limit of 10, a
    // level of 9 names goes on to the next pattern, and a following level of 10 stops the search
    // with up to 19 candidates.
    if (request->list->names->count >= request->list->maxNames || NextSubstitutionPattern(request) == -1) {
      if (!OfferCandidates(client, request)) {
        SendLateError(client, request);
        Finish(client, request);
      }
      return true;
    }
    if (!NewLevelList(request)) {
      SendLateError(client, request);
      Finish(client, request);
      return true;
    }
  }
}

// Puts the next pattern into the list and returns 0, or returns -1 and leaves the old pattern in
// place. Levels 0 to 15 are the templates; after them comes the DefaultFont setting.
int NextSubstitutionPattern(FontSubstitutionRequest* request) {
  ListFontsState* list = request->list;
  char* pattern = nullptr;
  while (!pattern) {
    if (request->level > kSubstitutionLevels - 1) return -1;
    if (request->level < 16 && request->base) {
      pattern = ApplySubstitutionTemplate(request->base, kTemplates[request->level]);
      // A level whose pattern cannot be made is passed over.
      if (!pattern) ++request->level;
    } else if (request->level < 16) {
      int length = list->patternLength;
      // Two asterisks and the NUL are added to the name.
      if (static_cast<int64_t>(length) + 3 > kSubstitutionPatternBytes) return -1;
      pattern = static_cast<char*>(Xalloc(kSubstitutionPatternBytes));
      if (!pattern) return -1;
      pattern[0] = '*';
      std::memcpy(pattern + 1, list->pattern, static_cast<size_t>(length));
      pattern[length + 1] = '*';
      pattern[length + 2] = '\0';
      // With no base the templates cannot be used, so "fixed" gives the one pattern "*fixed*". The
      // increment below then makes the level 16, and the next call reads DefaultFont.
      request->level = 15;
    } else {
      pattern = static_cast<char*>(Xalloc(kSubstitutionPatternBytes));
      if (!pattern) return -1;
      pattern[0] = '\0';
      GetIniString(kDefaultFontKey, kDefaultFontDefault, pattern, kDefaultFontBytes);
    }
  }
  ++request->level;
  Xdealloc(list->pattern);
  list->pattern = pattern;
  list->patternLength = static_cast<int>(std::strlen(pattern));
  return 0;
}

// Returns a new block that the caller owns, or null when either text lacks the leading dash,
// memory runs out or the result does not fit.
char* ApplySubstitutionTemplate(const char* name, const char* pattern) {
  if (name[0] != '-' || pattern[0] != '-') return nullptr;
  auto* out = static_cast<char*>(Xalloc(kSubstitutionPatternBytes));
  if (!out) return nullptr;
  PatternWriter writer = {out, 0};
  out[0] = '\0';
  const char* n = name + 1;
  const char* t = pattern + 1;
  bool fits = true;
  // Only the first thirteen fields are cut at dashes. The last one is written after the loop and
  // takes the whole rest of the text.
  for (int field = 0; field < kXlfdFields - 1 && fits; ++field) {
    size_t nameLength = FieldLength(n), templateLength = FieldLength(t);
    fits = writer.Put("-", 1);
    if (templateLength == 1 && t[0] == '+') {
      fits = fits && writer.Put(n, nameLength);
    } else if (templateLength > 0 && t[0] == '?') {
      // A leading asterisk is dropped before the choice: "*" becomes the template's text, while
      // "*8859" becomes "8859".
      const char* kept = n;
      size_t keptLength = nameLength;
      if (keptLength > 0 && kept[0] == '*') ++kept, --keptLength;
      fits = fits && (keptLength ? writer.Put(kept, keptLength) : writer.Put(t + 1, templateLength - 1));
    } else {
      fits = fits && writer.Put(t, templateLength);
    }
    n = AfterField(n);
    t = AfterField(t);
  }
  fits = fits && writer.Put("-", 1);
  if (fits) fits = std::strcmp(t, "+") == 0 ? writer.Put(n, std::strlen(n)) : writer.Put(t, std::strlen(t));
  if (!fits) {
    Xdealloc(out);
    return nullptr;
  }
  return out;
}

char* ExpandWildcardName(const char* name, int length) {
  if (length < 0) return nullptr;
  int dashes = CountDashes(name, static_cast<size_t>(length));
  const char* star = static_cast<const char*>(std::memchr(name, '*', static_cast<size_t>(length)));
  // The missing fields are put in at the asterisk, so there must be exactly one. At most 14 dashes
  // also keeps the number of added bytes from going negative.
  if (dashes >= 15 || !star || std::memchr(star + 1, '*', static_cast<size_t>(name + length - star - 1)))
    return nullptr;
  int head = static_cast<int>(star - name) + 1;
  // Two bytes for each missing dash. "-misc-fixed*" has 2 dashes, so 12 times "-*" (24 bytes)
  // follow its asterisk and the result has 14 fields.
  int added = 2 * (14 - dashes);
  auto* out = static_cast<char*>(Xalloc(static_cast<uint32_t>(length + added) + 1));
  if (!out) return nullptr;
  std::memcpy(out, name, static_cast<size_t>(head));
  for (int i = 0; i < 14 - dashes; ++i) std::memcpy(out + head + 2 * i, "-*", 2);
  std::memcpy(out + head + added, star + 1, static_cast<size_t>(length - head));
  out[length + added] = '\0';
  return out;
}

// Makes a requested name usable as an alias: "*fixed*" gives "fixed". A name of asterisks alone
// gives null, and no alias is then added.
char* StripAsterisks(const char* name) {
  size_t length = std::strlen(name);
  auto* out = static_cast<char*>(Xalloc(static_cast<uint32_t>(length) + 1));
  if (!out) return nullptr;
  size_t at = 0;
  for (const char* c = name; *c; ++c)
    if (*c != '*') out[at++] = *c;
  out[at] = '\0';
  if (at == 0) {
    Xdealloc(out);
    return nullptr;
  }
  return out;
}

int ShowFontSubstitutionDialog(FontSubstitutionRequest* request) {
  if (!FontSubstitutionDialogs) return -1;
  request->dialog = FontSubstitutionDialogs->create(request);
  return request->dialog ? 0 : -1;
}

void CloseFontSubstitutionDialog(FontSubstitutionRequest* request) {
  if (!request->dialog) return;
  void* dialog = request->dialog;
  // Cleared before the dialog is destroyed, so a close reached from within destroy finds nothing
  // left to do.
  request->dialog = nullptr;
  if (FontSubstitutionDialogs) FontSubstitutionDialogs->destroy(dialog);
}

void ChooseFontSubstitute(FontSubstitutionRequest* request, const char* substitute, int selection,
                          int maxSuggestions, bool continueAutomatic) {
  int length = static_cast<int>(std::strlen(substitute));
  // Copied before the old substitute is freed, in case the caller passes that very text.
  char* copy = CopyFontName(substitute, length);
  Xdealloc(request->substitute);
  request->substitute = copy;
  request->substituteLength = copy ? length : 0;
  // Choosing the name that has just failed would only fail again, and an alias to itself would
  // lead nowhere, so this counts as cancelling. A failed copy is treated the same way.
  bool same = !copy || (length == request->requestedLength &&
                        std::memcmp(copy, request->requestedName, static_cast<size_t>(length)) == 0);
  if (!same && (selection == kSubstituteThisSession || selection == kSubstitutePermanent)) {
    if (char* alias = StripAsterisks(request->requestedName)) {
      FontStatus added = selection == kSubstitutePermanent ? AppendGlobalAlias(alias, copy) : AddSessionAlias(alias, copy);
      // The new alias takes effect only when the path is rebuilt, so this comes before the signal
      // that leads to the open.
      if (added == FontOk) ReinstallFontPath();
      Xdealloc(alias);
    }
  }
  // Settings are saved only for an answer that carries a suggestion count; a negative selection
  // leaves the stored mode as it is.
  if (FontSubstitutionMode != 2 && maxSuggestions >= 0) {
    if (selection >= 0) SetIniInt(kSubstitutionModeKey, selection);
    SetIniInt(kMaxSuggestionsKey, ClampSuggestions(maxSuggestions));
  }
  SignalClient(request, same ? kSubstituteCancelled : kSubstituteChosen, continueAutomatic);
}

void CancelFontSubstitution(FontSubstitutionRequest* request, bool continueAutomatic) {
  SignalClient(request, kSubstituteCancelled, continueAutomatic);
}

bool SuggestFontSubstitutes(FontSubstitutionRequest* request, const char* pattern, int maxSuggestions) {
  int length = static_cast<int>(std::strlen(pattern));
  // A refusal changes nothing in the request, so the user can still give another answer.
  if (length == 0 || length >= kSubstitutionPatternBytes) return false;
  char* copy = CopyFontName(pattern, length);
  if (!copy) return false;
  ListFontsState* list = request->list;
  Xdealloc(list->pattern);
  list->pattern = copy;
  list->patternLength = length;
  list->maxNames = ClampSuggestions(maxSuggestions);
  // The client's automatic setting is handed back unchanged, because SignalClient writes it every
  // time.
  SignalClient(request, kSubstituteSuggest, ClientWantsAutomatic(ClientOf(request)));
  return true;
}
