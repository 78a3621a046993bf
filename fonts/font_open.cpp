// Opening a font by walking a snapshot of the font path, and closing it when its last reference goes.
#include "font_open.h"

#include <cstring>

#include "font_name_cache.h"
#include "font_name_list.h"
#include "font_path.h"
#include "font_substitution.h"
#include "font_system.h"
#include "heap.h"
#include "ini.h"
#include "log.h"

// Opens a font by asking the elements of a held copy of the font path in turn, following aliases,
// until one answers. OpenFontForClient tries the name cache first, then builds an OpenFontState
// and hands it to ResumeOpenFont, which runs the walk and is also the callback when an element
// must wait. Success goes through AdoptFont, which takes the reference and registers the resource;
// failure goes through ReportOpenFailure. Both end in FinishOpen, which frees the state, and
// ReleaseFont later undoes what AdoptFont took.
FontRecord* DefaultTextFont = nullptr;

namespace {

constexpr unsigned kFailedToFindFontText = 1495;
constexpr unsigned kMaxSuggestionsKey = 11332;
constexpr unsigned kMaxSuggestionsDefault = 11337;
constexpr int kOpenFontOpcode = 45;

// The copy is made before the old name is freed, so a failure leaves the state with its previous
// name intact.
bool SetTriedName(OpenFontState* state, const char* name, int length) {
  char* copy = CopyFontName(name, length);
  if (!copy) return false;
  Xdealloc(state->triedName);
  state->triedName = copy;
  state->triedLength = length;
  return true;
}

// Ends the request and frees the state, so no caller may touch it afterwards. The disconnect comes
// last, when neither the snapshot nor the state is needed any more.
void FinishOpen(ClientRecord* client, OpenFontState* state) {
  if (state->sleeping) FontEngine->resumeClient(client);
  ReleaseFontPathList(state->elements, state->count, false);
  Xdealloc(state->triedName);
  Xdealloc(state->requestedName);
  bool disconnect = !FontEngine->clientGone(client) && FontEngine->clientMarkedForDisconnect(client);
  Xdealloc(state);
  if (disconnect) FontEngine->disconnectClient(client);
}

// Walks the path from the current element; FontSuspended when the walk must wait.
FontStatus WalkPath(ClientRecord* client, OpenFontState* state, FontRecord** font, FontPathElement** source) {
  FontStatus status = FontNotFound;
  while (state->current < state->count) {
    FontPathElement* element = state->elements[state->current];
    char* alias = nullptr;
    status = TypeOfElement(element)->openFont(client, element, state->flags, state->triedName, state->triedLength,
                                              kServerBitmapFormat, kServerBitmapFormatMask, state->fontId, font,
                                              &alias);
    if (status == FontIsAlias && alias) {
      // Each alias restarts the walk; a chain that does not end within the bound names no font.
      if (++state->aliasSteps > kMaxAliasSteps) return FontNotFound;
      if (!SetTriedName(state, alias, static_cast<int>(std::strlen(alias)))) return FontAllocFailed;
      // The new name may belong to an element already passed, so the search starts again from the
      // front of the snapshot.
      state->current = 0;
      continue;
    }
    if (status == FontNotFound) {
      ++state->current;
      continue;
    }
    // The current index is left alone, so the next ResumeOpenFont asks the same element again with
    // the same name.
    if (status == FontSuspended) return status;
    *source = element;
    // Errors such as a failed allocation also end the walk here; just FontNotFound moves on to the
    // next element.
    return status;
  }
  return *font ? FontOk : FontNotFound;
}

FontStatus AdoptFont(ClientRecord* client, OpenFontState* state, FontRecord* font, FontPathElement* element) {
  font->element = element;
  // The first reference also holds the element, so it outlives a change of the installed path
  // while the font is open. ReleaseFont gives that hold back when the count returns to 0.
  if (++font->referenceCount == 1) {
    HoldFontPathElement(element);
    if (FontEngine->realizeFont && !FontEngine->realizeFont(font)) {
      ReleaseFont(font, state->fontId);
      return FontAllocFailed;
    }
  }
  // A failed entry has already dropped the reference through the resource's delete function.
  if (!FontEngine->addFontResource(state->fontId, font)) return FontAllocFailed;
  // The key is the name the client asked for, not the alias target, so repeating the request skips
  // the alias chain too.
  if ((font->header.flags & kFontCachable) && OpenFontNames)
    RememberFontName(OpenFontNames, state->requestedName, state->requestedLength, font);
  return FontOk;
}

void ReportOpenFailure(ClientRecord* client, OpenFontState* state, FontStatus status) {
  if (client == FontEngine->serverClient()) return;
  if (FontSubstitutionMode != 0) {
    if (FontEngine->setClientLastError)
      FontEngine->setClientLastError(client, FontStatusToXError(status), state->fontId);
    if (state->sleeping) {
      FontEngine->resumeClient(client);
      // Cleared so that FinishOpen does not resume the client a second time.
      state->sleeping = false;
    }
    // A result of 0 means the substitution has started and no error goes to the client here;
    // otherwise the failure is reported below as an allocation failure.
    if (BeginFontSubstitution(client, state->requestedName, state->requestedLength,
                              GetIniInt(kMaxSuggestionsKey, kMaxSuggestionsDefault), state->fontId,
                              state->flags) == 0)
      return;
    status = FontAllocFailed;
  }
  ReportErrorById(kFailedToFindFontText, state->triedName);
  FontEngine->sendProtocolError(client, kOpenFontOpcode, 0, state->fontId, FontStatusToXError(status));
}

}  // namespace

// Returns 0 once the request has been taken on, even if the font is then not found, because that
// outcome is reported by ReportOpenFailure. The value 11 is returned when memory runs out or a
// cached font cannot be registered.
int OpenFontForClient(ClientRecord* client, uint32_t fontId, uint32_t flags, int nameLength, const char* name) {
  if (nameLength < 0) nameLength = 0;
  if (OpenFontNames) {
    if (FontRecord* cached = LookupFontName(OpenFontNames, name, nameLength)) {
      // The reference comes first: a failed entry drops one through the resource's delete function.
      ++cached->referenceCount;
      return FontEngine->addFontResource(fontId, cached) ? 0 : 11;
    }
  }
  auto* state = static_cast<OpenFontState*>(Xalloc(sizeof(OpenFontState)));
  if (!state) return 11;
  std::memset(state, 0, sizeof(*state));
  int count = 0;
  state->elements = SnapshotFontPath(&count);
  state->requestedName = CopyFontName(name, nameLength);
  // SetTriedName runs last in this test, so on any failure here no tried name has been stored and
  // there is none to free.
  if (!state->elements || !state->requestedName || !SetTriedName(state, name, nameLength)) {
    if (state->elements) ReleaseFontPathList(state->elements, count, false);
    Xdealloc(state->requestedName);
    Xdealloc(state);
    return 11;
  }
  state->client = client;
  state->count = count;
  state->flags = flags;
  state->requestedLength = nameLength;
  state->fontId = fontId;
  ResumeOpenFont(client, state);
  return 0;
}

bool ResumeOpenFont(ClientRecord* client, void* closure) {
  auto* state = static_cast<OpenFontState*>(closure);
  if (FontEngine->clientGone(client)) {
    if (state->current < state->count) {
      // The walk stopped at this element, so it is the one that may still keep something for the
      // departed client.
      FontPathElement* element = state->elements[state->current];
      if (TypeOfElement(element)->clientGone) TypeOfElement(element)->clientGone(client, element);
    }
    FinishOpen(client, state);
    return true;
  }
  FontRecord* font = nullptr;
  FontPathElement* source = nullptr;
  FontStatus status = WalkPath(client, state, &font, &source);
  if (status == FontSuspended) {
    // A request that has to wait several times registers its callback once; later waits rely on
    // that first suspension.
    if (!state->sleeping) {
      state->sleeping = true;
      FontEngine->suspendClient(client, ResumeOpenFont, state);
    }
    if (FontEngine->clientMarkedForDisconnect(client)) FontEngine->closeClientConnection(client);
    return true;
  }
  if (status == FontOk && !font) status = FontNotFound;
  if (status == FontOk && source) status = AdoptFont(client, state, font, source);
  if (status != FontOk) ReportOpenFailure(client, state, status);
  FinishOpen(client, state);
  return true;
}

bool OpenServerDefaultFont(const char* name) {
  uint32_t id = FontEngine->newServerId();
  ClientRecord* server = FontEngine->serverClient();
  if (OpenFontForClient(server, id, kOpenServerFont, static_cast<int>(std::strlen(name)), name) != 0) return false;
  // A return of 0 above does not prove that the font opened, so the resource table decides. A
  // request still waiting has no resource yet and gives false.
  FontRecord* font = FontEngine->lookupFontResource(id);
  if (!font) return false;
  DefaultTextFont = font;
  return true;
}

// Drops one reference; the teardown runs when the count reaches 0. It doubles as the delete
// function of the font resource, hence the untyped value and the ignored id.
int ReleaseFont(void* value, uint32_t) {
  auto* font = static_cast<FontRecord*>(value);
  if (!font || --font->referenceCount > 0) return 0;
  // The names go while the font still exists, so a later lookup cannot return a closed font.
  if ((font->header.flags & kFontCachable) && OpenFontNames) ForgetFontNames(OpenFontNames, font);
  if (FontEngine && FontEngine->unrealizeFont) FontEngine->unrealizeFont(font);
  if (DefaultTextFont == font) DefaultTextFont = nullptr;
  // Read before closeFont, which takes the font away. The element is released after the close
  // because its type still works with it there.
  FontPathElement* element = font->element;
  if (element) {
    TypeOfElement(element)->closeFont(element, font);
    ReleaseFontPathElement(element, false);
  } else if (font->destroyFont) {
    font->destroyFont(font);
  }
  return 0;
}

FontRecord* AddFontReference(FontRecord* font) {
  if (font) ++font->referenceCount;
  return font;
}
