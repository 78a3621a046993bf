/*
 * Turns window requests into raw protocol bytes, runs them for one fake client and hands back what
 * that client was sent. The helpers that issue requests all end in Request, so each result covers
 * one request. The screen recorders capture nothing and find the running fixture through the
 * static active pointer, which the constructor sets. RecordScreen can therefore be called only
 * once the screens exist, and later tree changes append lines to screenCalls.
 */
#include "window_test_fixture.h"

#include <cstdio>

#include "resource.h"

WindowModelTest* WindowModelTest::active = nullptr;

namespace {

// The id is printed in hex and extra in decimal. A negative extra counts as absent, so a window
// positioned at x = -5 leaves a line without a number.
void Note(const char* what, const WindowRecord* w, int extra = -1) {
  if (!WindowModelTest::active) return;
  char text[96];
  if (extra >= 0)
    std::snprintf(text, sizeof text, "%s %x %d", what, static_cast<unsigned>(w->drawable.id), extra);
  else
    std::snprintf(text, sizeof text, "%s %x", what, static_cast<unsigned>(w->drawable.id));
  WindowModelTest::active->screenCalls.push_back(text);
}

}  // namespace

std::vector<Reply> Reply::Chunks() const {
  std::vector<Reply> out;
  // A tail shorter than 32 bytes is dropped: 70 bytes of output give two chunks.
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) out.push_back({{bytes.begin() + at, bytes.begin() + at + 32}});
  return out;
}

std::vector<uint8_t> Reply::EventCodes() const {
  std::vector<uint8_t> codes;
  // The top bit of an event code marks events sent by SendEvent; masking it lets those compare
  // equal to ordinary ones.
  for (const Reply& r : Chunks()) codes.push_back(r.bytes[0] & 0x7F);
  return codes;
}

WindowModelTest::WindowModelTest() { active = this; }

void WindowModelTest::RecordScreen() {
  ScreenRecord* s = OutputInfo.screens[0];
  // Each recorder answers 1 and does not call the procedure it replaces.
  s->CreateWindow = [](WindowRecord* w) { Note("Create", w); return 1; };
  s->DestroyWindow = [](WindowRecord* w) { Note("Destroy", w); return 1; };
  s->PositionWindow = [](WindowRecord* w, int x, int) { Note("Position", w, x); return 1; };
  s->ChangeWindowAttributes = [](WindowRecord* w, uint32_t mask) { Note("Attributes", w, static_cast<int>(mask)); return 1; };
  s->MapWindow = [](WindowRecord* w) { Note("Map", w); return 1; };
  s->UnmapWindow = [](WindowRecord* w) { Note("Unmap", w); return 1; };
  s->RecomputeClipTree = [](WindowRecord* parent, WindowRecord*, int kind) { Note("Clip", parent, kind); return 1; };
}

Reply WindowModelTest::Request(FakeConnection* c, const std::vector<uint8_t>& request) {
  // Events left from earlier requests would otherwise be mistaken for this answer. Other clients'
  // output is not touched.
  c->output.clear();
  Send(c, request);
  Serve(c);
  return {c->output};
}

Reply WindowModelTest::CreateWindow(FakeConnection* c, XID id, XID parent, int x, int y, int width, int height,
                                    int border, int windowClass, uint32_t mask, const std::vector<uint32_t>& values,
                                    int depth, XID visual) {
  RequestBuilder b(1, static_cast<uint8_t>(depth), false);
  // Negative positions travel as two's complement: -1 is sent as 0xFFFF.
  b.Card32(id).Card32(parent).Card16(static_cast<uint16_t>(x)).Card16(static_cast<uint16_t>(y));
  b.Card16(static_cast<uint16_t>(width)).Card16(static_cast<uint16_t>(height)).Card16(static_cast<uint16_t>(border));
  b.Card16(static_cast<uint16_t>(windowClass)).Card32(visual).Card32(mask);
  for (uint32_t v : values) b.Card32(v);
  return Request(c, b.Build());
}

Reply WindowModelTest::OnWindow(FakeConnection* c, uint8_t major, XID window, uint8_t data) {
  return Request(c, RequestBuilder(major, data, false).Card32(window).Build());
}

Reply WindowModelTest::ChangeAttributes(FakeConnection* c, XID window, uint32_t mask, const std::vector<uint32_t>& values) {
  RequestBuilder b(2, 0, false);
  b.Card32(window).Card32(mask);
  for (uint32_t v : values) b.Card32(v);
  return Request(c, b.Build());
}

Reply WindowModelTest::Configure(FakeConnection* c, XID window, uint16_t mask, const std::vector<uint32_t>& values) {
  RequestBuilder b(12, 0, false);
  // The zero fills the two unused bytes after the 16-bit mask, so the values start on a four-byte
  // boundary.
  b.Card32(window).Card16(mask).Card16(0);
  for (uint32_t v : values) b.Card32(v);
  return Request(c, b.Build());
}

Reply WindowModelTest::InternAtom(FakeConnection* c, const std::string& name, bool onlyIfExists) {
  return Request(c, RequestBuilder(16, onlyIfExists ? 1 : 0, false)
                        .Card16(static_cast<uint16_t>(name.size())).Card16(0).Bytes(name).Build());
}

std::vector<XID> WindowModelTest::QueryTree(FakeConnection* c, XID window) {
  Reply r = OnWindow(c, 15, window);
  std::vector<XID> ids;
  // The child count is at byte 16 and the ids follow the 32-byte header, so child 2 is read at
  // byte 40.
  for (size_t i = 0; i < r.Card16(16); ++i) ids.push_back(r.Card32(32 + 4 * i));
  return ids;
}

XID WindowModelTest::Root() { return RootWindowTable[0]->drawable.id; }

WindowRecord* WindowModelTest::Window(XID id) {
  return static_cast<WindowRecord*>(LookupResourceByType(id, kResourceWindow));
}
