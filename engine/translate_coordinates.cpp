// TranslateCoordinates: a point of one window in another's coordinates, and the child it falls in.
#include "client.h"
#include "core_requests.h"
#include "protocol_bytes.h"
#include "region.h"
#include "resource.h"
#include "swap.h"
#include "window.h"
#include "window_internal.h"

namespace {

// Answers where a point of one window lies in another, and which child of that other window holds
// it. The handler adds the source's position to get an absolute point, searches the destination's
// children with it, and takes off the destination's position for the reply. Boxes are half open,
// so a point on the right or bottom edge is outside.
bool PointInBox(const RegionBox& box, int x, int y) { return x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2; }

// The topmost mapped child whose outer box, and bounding shape if it has one, holds the absolute point.
WindowRecord* ChildAtPoint(WindowRecord* parent, int x, int y) {
  for (WindowRecord* child = parent->firstChild; child; child = child->nextSib) {
    if (!WindowIsMapped(child) || !PointInBox(OuterBox(child), x, y)) continue;
    bool shaped = child->optional && child->optional->boundingShape;
    RegionBox box;
    // borderSize is kept in screen coordinates, so the absolute point is tested as it is.
    if (shaped && !RegionContainsPoint(&child->borderSize, x, y, &box)) continue;
    return child;
  }
  return nullptr;
}

}  // namespace

int HandleTranslateCoordinates(ClientRecord* client) {
  if (client->requestLength != 4) return BadLength;
  WindowRecord* source = LookupClientWindow(RequestCard32(client, 4), client);
  if (!source) return BadWindow;
  WindowRecord* destination = LookupClientWindow(RequestCard32(client, 8), client);
  if (!destination) return BadWindow;
  uint8_t reply[32];
  StartReply(reply, client, 0);
  // On different screens the reply is still sent, with none of these fields filled in.
  if (source->drawable.screen == destination->drawable.screen) {
    int x = source->drawable.x + static_cast<int16_t>(RequestCard16(client, 12));
    int y = source->drawable.y + static_cast<int16_t>(RequestCard16(client, 14));
    WindowRecord* child = ChildAtPoint(destination, x, y);
    reply[1] = 1;
    StoreCard32(reply + 8, child ? child->drawable.id : 0);
    // Point 5 of a source at 100 is 105 on the screen, and 15 in a destination at 90.
    StoreCard16(reply + 12, static_cast<uint16_t>(x - destination->drawable.x));
    StoreCard16(reply + 14, static_cast<uint16_t>(y - destination->drawable.y));
  }
  WriteReplyToClient(client, sizeof reply, reply);
  return client->status;
}
