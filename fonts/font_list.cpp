// ListFonts and ListFontsWithInfo.
#include "font_list.h"

#include <algorithm>
#include <cstring>

#include "font_open.h"
#include "font_path.h"
#include "font_query.h"
#include "font_system.h"
#include "heap.h"

namespace {

// Answers two font listing requests by walking a snapshot of the font path, element by element.
// The progress of a request lives in a state record, because an element may suspend: the client
// then sleeps, and the same resume function is called later with that state and goes on from the
// saved position. One request gathers all names into a single reply; the other sends a reply per
// font and a closing one, resolving aliases through a second walk that interrupts the first. Each
// request ends in a finish function that frees its state.
constexpr int kListFontsOpcode = 49;
constexpr uint32_t kReplyPieceBytes = 8192;
// A piece overruns its limit by at most one counted name.
constexpr uint32_t kLargeNameBuffer = kReplyPieceBytes + 1 + kMaxListedNameLength + 4;
constexpr uint32_t kInfoReplyBytes = 60;

// Writes the low byte first on every host and ignores the bits above 16, which Put32 relies on for
// its lower half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Writes bytes padded with zeros to a multiple of 4 through a buffer that has room for the padding.
void WritePadded(ClientRecord* client, uint8_t* buffer, uint32_t length) {
  // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, and 0 writes nothing.
  uint32_t padded = (length + 3) & ~3u;
  std::memset(buffer + length, 0, padded - length);
  if (padded) FontEngine->writeToClient(client, static_cast<int>(padded), buffer);
}

// Suspends the client only the first time a request has to wait; the flag also tells Finish
// whether there is a sleep to undo. The result is true so that resume functions can return it
// directly.
bool Sleep(ClientRecord* client, bool* sleeping, FontWakeFunction wake, void* state) {
  if (!*sleeping) {
    *sleeping = true;
    FontEngine->suspendClient(client, wake, state);
  }
  if (FontEngine->clientMarkedForDisconnect(client)) FontEngine->closeClientConnection(client);
  return true;
}

void Finish(ClientRecord* client, bool sleeping) {
  if (sleeping) FontEngine->resumeClient(client);
}

// The caller reads gone before it resumes the client and frees the state, so the test uses the
// condition from before the cleanup.
void DisconnectIfMarked(ClientRecord* client, bool gone) {
  if (!gone && FontEngine->clientMarkedForDisconnect(client)) FontEngine->disconnectClient(client);
}

// A current equal to count means the walk has passed the last element, and no element is left to
// tell.
void TellElementClientGone(ClientRecord* client, FontPathElement** elements, int count, int current) {
  if (current >= count) return;
  FontPathElement* element = elements[current];
  if (TypeOfElement(element)->clientGone) TypeOfElement(element)->clientGone(client, element);
}

// Makes two passes, since the header with the total length goes out before the names. Both passes
// must skip the same overlong names, or the announced length would not match the data. Names of 3
// and 5 characters take 4 + 6 = 10 bytes, which is 3 units and a buffer of 12.
void SendListFontsReply(ClientRecord* client, const FontNameList* names) {
  uint32_t listed = 0, total = 0;
  for (int32_t i = 0; i < names->count; ++i) {
    if (names->lengths[i] > kMaxListedNameLength) continue;
    ++listed;
    total += 1 + static_cast<uint32_t>(names->lengths[i]);
  }
  uint32_t units = (total + 3) / 4;
  uint32_t bufferSize = std::min(4 * units, kLargeNameBuffer);
  // When everything fits, at cannot exceed the limit and the data goes out in one write. Otherwise
  // at most kReplyPieceBytes remain after each name, which leaves room for one more.
  uint32_t limit = bufferSize == 4 * units ? bufferSize : kReplyPieceBytes;
  uint8_t* buffer = nullptr;
  if (units) {
    buffer = static_cast<uint8_t*>(Xalloc(bufferSize));
    // Nothing has been written yet, so an error can still take the place of the reply.
    if (!buffer) {
      FontEngine->sendProtocolError(client, kListFontsOpcode, 0, 0, FontStatusToXError(FontAllocFailed));
      return;
    }
  }
  uint8_t header[32] = {1};
  Put32(header + 4, units);
  Put16(header + 8, listed);
  FontEngine->writeReply(client, sizeof header, header);
  uint32_t at = 0;
  for (int32_t i = 0; i < names->count; ++i) {
    int length = names->lengths[i];
    if (length > kMaxListedNameLength) continue;
    buffer[at++] = static_cast<uint8_t>(length);
    std::memcpy(buffer + at, names->names[i], static_cast<size_t>(length));
    at += static_cast<uint32_t>(length);
    if (at > limit) {
      // Sends one full piece and moves the overrun to the front: at 8200 bytes, 8192 are sent and
      // 8 kept. The piece is a multiple of 4, so only the last write needs padding.
      FontEngine->writeToClient(client, static_cast<int>(kReplyPieceBytes), buffer);
      std::memmove(buffer, buffer + kReplyPieceBytes, at - kReplyPieceBytes);
      at -= kReplyPieceBytes;
    }
  }
  if (buffer) WritePadded(client, buffer, at);
  Xdealloc(buffer);
}

// Frees the state, so callers must return without touching it again.
void FinishListFonts(ClientRecord* client, ListFontsState* state) {
  bool gone = FontEngine->clientGone(client);
  Finish(client, state->sleeping);
  FreeListFontsState(state);
  DisconnectIfMarked(client, gone);
}

}  // namespace

// Returns null if any part cannot be made, after releasing the parts that were. The new state owns
// its copy of the pattern, the name list and the font path snapshot.
ListFontsState* NewListFontsState(ClientRecord* client, const char* pattern, int patternLength, int maxNames) {
  auto* state = static_cast<ListFontsState*>(Xalloc(sizeof(ListFontsState)));
  if (!state) return nullptr;
  std::memset(state, 0, sizeof(*state));
  state->client = client;
  state->maxNames = maxNames;
  state->patternLength = patternLength;
  state->pattern = CopyFontName(pattern, patternLength);
  state->names = NewFontNameList(std::min(maxNames, 100));
  int count = 0;
  state->elements = state->pattern && state->names ? SnapshotFontPath(&count) : nullptr;
  if (!state->elements) {
    FreeListFontsState(state);
    return nullptr;
  }
  state->count = count;
  return state;
}

void FreeListFontsState(ListFontsState* state) {
  if (state->elements) ReleaseFontPathList(state->elements, state->count, false);
  FreeFontNameList(state->names);
  Xdealloc(state->pattern);
  Xdealloc(state);
}

// A result of 11 means that no state was made and nothing was sent. After 0 the state belongs to
// ResumeListFonts, which may already have freed it.
int BeginListFonts(ClientRecord* client, const char* pattern, int patternLength, int maxNames) {
  ListFontsState* state = NewListFontsState(client, pattern, patternLength, maxNames);
  if (!state) return 11;
  ResumeListFonts(client, state);
  return 0;
}

bool ResumeListFonts(ClientRecord* client, void* closure) {
  auto* state = static_cast<ListFontsState*>(closure);
  if (FontEngine->clientGone(client)) {
    // Must come before the finish, which releases the elements.
    TellElementClientGone(client, state->elements, state->count, state->current);
    FinishListFonts(client, state);
    return true;
  }
  while (state->current < state->count && state->names->count <= state->maxNames) {
    FontPathElement* element = state->elements[state->current];
    FontStatus status = TypeOfElement(element)->listFonts(client, element, state->pattern, state->patternLength,
                                                          state->maxNames - state->names->count, state->names);
    // The position is not advanced, so after waking the same element is asked again with the names
    // gathered so far.
    if (status == FontSuspended) return Sleep(client, &state->sleeping, ResumeListFonts, state);
    // An error from one element discards the names of all earlier ones; the client gets the error
    // instead of a reply.
    if (status != FontOk) {
      FontEngine->sendProtocolError(client, kListFontsOpcode, 0, 0, FontStatusToXError(status));
      FinishListFonts(client, state);
      return true;
    }
    ++state->current;
  }
  SendListFontsReply(client, state->names);
  FinishListFonts(client, state);
  return true;
}

namespace {

// Asks the element to drop a listing that will not be read to its end.
void AbandonWalk(ClientRecord* client, ListWithInfoState* s, ListWithInfoWalk* walk) {
  // Null output pointers ask the element to drop the listing. Clearing started afterwards makes a
  // second call on the same walk do nothing.
  if (walk->started && walk->current < s->count) {
    FontPathElement* element = s->elements[walk->current];
    TypeOfElement(element)->nextListWithInfo(client, element, nullptr, nullptr, nullptr, nullptr, walk->listState);
  }
  walk->started = false;
  walk->listState = nullptr;
}

// The alias walk is over: the interrupted walk continues, one name fewer wanted when the target was found.
void RestoreSavedWalk(ListWithInfoState* s, bool found) {
  // Frees the alias pattern before the assignment overwrites its pointer. The saved pattern then
  // belongs to the walk again, and clearing haveSaved keeps FinishListWithInfo from freeing it
  // twice.
  Xdealloc(s->walk.pattern);
  s->walk = s->saved;
  if (found) --s->walk.namesWanted;
  s->haveSaved = false;
  Xdealloc(s->savedName);
  s->savedName = nullptr;
}

// The reply of one font; false when the reply buffer cannot grow.
bool SendFontInfo(ClientRecord* client, ListWithInfoState* s, const char* name, int length, const FontHeader* header,
                  int namesLeft) {
  // 60 fixed bytes and 8 per property, so 3 properties need 84. The buffer stays in the state and
  // only grows, serving later fonts as well.
  uint64_t size = kInfoReplyBytes + 8ull * header->propertyCount;
  // The size is passed to writeReply as an int and must not turn negative.
  if (size > UINT32_MAX / 2) return false;
  if (s->replySize < size) {
    auto* grown = static_cast<uint8_t*>(Xrealloc(s->reply, static_cast<uint32_t>(size)));
    if (!grown) return false;
    s->reply = grown;
    s->replySize = static_cast<uint32_t>(size);
  }
  uint8_t* r = s->reply;
  std::memset(r, 0, kInfoReplyBytes);
  r[0] = 1;
  r[1] = static_cast<uint8_t>(length);
  // Counts the 4-byte units after the first 32 bytes; 31 is the remaining 28 fixed bytes plus 3
  // for rounding up. With 3 properties and a name of 14 characters, (24 + 14 + 31) / 4 = 17.
  Put32(r + 4, static_cast<uint32_t>((8ull * header->propertyCount + static_cast<uint32_t>(length) + 31) / 4));
  FillFontInfoFields(header, r);
  Put32(r + 56, static_cast<uint32_t>(namesLeft));
  CopyHeaderProperties(header, r + kInfoReplyBytes);
  FontEngine->writeReply(client, static_cast<int>(size), r);
  // WritePadded writes zeros behind the text, so the name is first copied to a buffer with room
  // for them.
  uint8_t padded[kMaxListedNameLength + 4];
  std::memcpy(padded, name, static_cast<size_t>(length));
  WritePadded(client, padded, static_cast<uint32_t>(length));
  return true;
}

// The zero in the name length byte marks the end of the series. The length is 7 units because (60
// - 32) / 4 = 7.
void SendLastInfoReply(ClientRecord* client) {
  uint8_t last[kInfoReplyBytes] = {1};
  Put32(last + 4, 7);
  FontEngine->writeReply(client, sizeof last, last);
}

// Both walks are abandoned before the elements are released, as dropping a listing still calls
// into its element.
void FinishListWithInfo(ClientRecord* client, ListWithInfoState* s) {
  bool gone = FontEngine->clientGone(client);
  AbandonWalk(client, s, &s->walk);
  if (s->haveSaved) AbandonWalk(client, s, &s->saved);
  Finish(client, s->sleeping);
  Xdealloc(s->reply);
  Xdealloc(s->walk.pattern);
  if (s->haveSaved) Xdealloc(s->saved.pattern);
  Xdealloc(s->savedName);
  ReleaseFontPathList(s->elements, s->count, false);
  Xdealloc(s);
  DisconnectIfMarked(client, gone);
}

// Starts resolving an alias met in the listing: the walk looks for the target alone, from the first element.
bool FollowAlias(ClientRecord* client, ListWithInfoState* s, const char* target, const char* aliasName,
                 int namesLeft) {
  // Only the first alias sets the outer walk aside. In a chain a to b to c, the name and position
  // of a are kept while the inner walk is replaced.
  if (!s->haveSaved) {
    char* saved = CopyFontName(aliasName, static_cast<int>(std::strlen(aliasName)));
    if (!saved) return false;
    s->saved = s->walk;
    s->savedNamesLeft = namesLeft;
    s->savedName = saved;
    s->haveSaved = true;
    s->aliasSteps = 0;
    // The saved walk now owns the pattern; without this the free further down would release it.
    s->walk.pattern = nullptr;
  } else {
    AbandonWalk(client, s, &s->walk);
  }
  char* pattern = CopyFontName(target, static_cast<int>(std::strlen(target)));
  // The step count ends aliases that lead back to each other.
  if (!pattern || ++s->aliasSteps > kMaxAliasSteps) {
    Xdealloc(pattern);
    AbandonWalk(client, s, &s->walk);
    RestoreSavedWalk(s, false);
    return true;
  }
  Xdealloc(s->walk.pattern);
  // Starts at element 0 with one name wanted and no listing begun.
  s->walk = {pattern, static_cast<int>(std::strlen(target)), 0, 1, false, nullptr};
  return true;
}

}  // namespace

int BeginListFontsWithInfo(ClientRecord* client, int patternLength, const char* pattern, int maxNames) {
  auto* s = static_cast<ListWithInfoState*>(Xalloc(sizeof(ListWithInfoState)));
  if (!s) return 11;
  std::memset(s, 0, sizeof(*s));
  s->client = client;
  s->walk.pattern = CopyFontName(pattern, patternLength);
  s->walk.patternLength = patternLength;
  s->walk.namesWanted = maxNames;
  s->elements = s->walk.pattern ? SnapshotFontPath(&s->count) : nullptr;
  if (!s->elements) {
    Xdealloc(s->walk.pattern);
    Xdealloc(s);
    return 11;
  }
  ResumeListFontsWithInfo(client, s);
  return 0;
}

bool ResumeListFontsWithInfo(ClientRecord* client, void* closure) {
  auto* s = static_cast<ListWithInfoState*>(closure);
  if (FontEngine->clientGone(client)) {
    TellElementClientGone(client, s->elements, s->count, s->walk.current);
    FinishListWithInfo(client, s);
    return true;
  }
  // An empty pattern lists nothing, and the client gets the closing reply alone.
  bool listing = s->walk.patternLength > 0;
  while (listing && s->walk.current < s->count) {
    // A reference to the state's own walk, so FollowAlias and RestoreSavedWalk change what it
    // shows.
    ListWithInfoWalk& walk = s->walk;
    FontPathElement* element = s->elements[walk.current];
    const FontPathType* type = TypeOfElement(element);
    FontStatus status = FontNotFound;
    char* name = nullptr;
    int nameLength = 0, namesLeft = 0;
    void* headerSlot = nullptr;
    // The flag survives a sleep, so a wake during the listing asks for the next name instead of
    // starting over.
    if (!walk.started) {
      status = type->startListWithInfo(client, element, walk.pattern, walk.patternLength, walk.namesWanted,
                                       &walk.listState);
      if (status == FontSuspended) return Sleep(client, &s->sleeping, ResumeListFontsWithInfo, s);
      // A listing that cannot start is not asked again: the element is passed over.
      if (status != FontOk) status = FontNotFound;
      walk.started = status == FontOk;
    }
    if (walk.started) {
      status = type->nextListWithInfo(client, element, &name, &nameLength, &headerSlot, &namesLeft, walk.listState);
      if (status == FontSuspended) return Sleep(client, &s->sleeping, ResumeListFontsWithInfo, s);
    }
    switch (status) {
      case FontIsAlias:
        // For an alias, name holds the target and the header slot holds the alias's own name.
        if (!FollowAlias(client, s, name, static_cast<const char*>(headerSlot), namesLeft)) listing = false;
        break;
      case FontNotFound:
        walk.started = false;
        walk.listState = nullptr;
        ++walk.current;
        // The alias walk ends once its one name was sent or the path is exhausted. The restored
        // walk is still started and goes on behind the alias in its own element.
        if (s->haveSaved && (walk.namesWanted <= 0 || walk.current >= s->count))
          RestoreSavedWalk(s, s->walk.namesWanted <= 0);
        if (s->walk.namesWanted <= 0) listing = false;
        break;
      case FontOk: {
        // For a resolved alias the client sees the alias's name and the outer walk's names left,
        // together with the target's font data.
        const char* shown = s->haveSaved ? s->savedName : name;
        int shownLength = s->haveSaved ? static_cast<int>(std::strlen(s->savedName)) : nameLength;
        int left = s->haveSaved ? s->savedNamesLeft : namesLeft;
        // A name too long for the reply's length byte is passed over.
        if (shownLength > kMaxListedNameLength || !headerSlot) break;
        if (!SendFontInfo(client, s, shown, shownLength, static_cast<const FontHeader*>(headerSlot), left)) {
          listing = false;
          break;
        }
        --walk.namesWanted;
        break;
      }
      default:
        // The element's position has moved on; that name is skipped.
        break;
    }
  }
  SendLastInfoReply(client);
  FinishListWithInfo(client, s);
  return true;
}
