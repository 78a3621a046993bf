// The selection table: who owns each selection atom and since when. The clipboard bridge writes it directly.
#pragma once
#include <cstdint>

#include "atoms.h"
#include "x_types.h"

struct SelectionRecord {
  Atom selection;
  ServerTime lastTimeChanged;
  XID ownerWindowId;  // None = 0
  WindowRecord* ownerWindow;  // null when the owner is None
  ClientRecord* ownerClient;  // null when the owner is None
};

extern SelectionRecord* SelectionTable;
extern int SelectionCount;

void ClearSelectionTable();
SelectionRecord* FindSelectionRecord(Atom selection);
// Grows the table by one record for the atom; null when the heap refused.
SelectionRecord* AddSelectionRecord(Atom selection);
// SelectionClear (with the time) to the record's owner client.
void SendSelectionClear(SelectionRecord* record, ServerTime time);
void ForgetWindowSelections(WindowRecord* window);
void ForgetClientSelections(ClientRecord* client);

int HandleSetSelectionOwner(ClientRecord* client);
int HandleGetSelectionOwner(ClientRecord* client);
int HandleConvertSelection(ClientRecord* client);
