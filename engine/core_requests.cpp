// The core request table: every major opcode of the core protocol with its handler; opcodes without a
// request answer BadRequest.
#include "core_requests.h"

#include "client.h"
#include "events.h"
#include "extension.h"
#include "x_types.h"

int HandleUnknownRequest(ClientRecord*) { return BadRequest; }

namespace {

struct OpcodeHandler {
  uint8_t opcode;
  RequestHandler handler;
};

// The families that have their own install functions (windows, GCs, colormaps, cursors, fonts, input) fill
// the other opcodes.
const OpcodeHandler kCoreHandlers[] = {
    {25, HandleSendEvent},
    {36, HandleGrabServer},
    {37, HandleUngrabServer},
    {40, HandleTranslateCoordinates},
    {53, HandleCreatePixmap},
    {54, HandleFreePixmap},
    {61, HandleClearArea},
    {62, HandleCopyArea},
    {63, HandleCopyPlane},
    {64, HandlePolyPoint},
    {65, HandlePolyLine},
    {66, HandlePolySegment},
    {67, HandlePolyRectangle},
    {68, HandlePolyArc},
    {69, HandleFillPoly},
    {70, HandlePolyFillRectangle},
    {71, HandlePolyFillArc},
    {72, HandlePutImage},
    {73, HandleGetImage},
    {74, HandlePolyText8},
    {75, HandlePolyText16},
    {76, HandleImageText8},
    {77, HandleImageText16},
    {98, HandleQueryExtension},
    {99, HandleListExtensions},
    {107, HandleSetScreenSaver},
    {108, HandleGetScreenSaver},
    {109, HandleChangeHosts},
    {110, HandleListHosts},
    {111, HandleSetAccessControl},
    {112, HandleSetCloseDownMode},
    {113, HandleKillClient},
    {115, HandleForceScreenSaver},
    {127, HandleNoOperation},
};

}  // namespace

void InstallCoreRequestHandlers(RequestHandler* table, RequestHandler* swappedTable) {
  for (const OpcodeHandler& entry : kCoreHandlers) table[entry.opcode] = entry.handler;
  swappedTable[98] = HandleSwappedQueryExtension;
  swappedTable[99] = HandleListExtensions;
  swappedTable[112] = HandleSetCloseDownMode;
  swappedTable[113] = HandleSwappedKillClient;
}
