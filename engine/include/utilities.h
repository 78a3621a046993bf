// Small services shared by many layers: time stamps, save-sets, block and wakeup handlers, the work queue
// and the client-sleep queue.
#pragma once
#include <cstdint>

#include "screen.h"
#include "x_types.h"

int CompareTimeStamps(ServerTime a, ServerTime b);
ServerTime ClientTimeToServerTime(uint32_t milliseconds);

enum : int { kSetModeInsert = 0, kSetModeDelete = 1 };
int AlterSaveSet(ClientRecord* client, WindowRecord* window, int mode);
void RemoveWindowFromSaveSets(WindowRecord* window);
void ProcessSaveSet(ClientRecord* client);

using BlockHandlerProc = void (*)(void* data, WaitTimeout* timeout, uint32_t* readMask);
using WakeupHandlerProc = void (*)(void* data, int result, uint32_t* readMask);
int AddBlockWakeupHandlers(BlockHandlerProc block, WakeupHandlerProc wakeup, void* data);
void RemoveBlockWakeupHandlers(BlockHandlerProc block, WakeupHandlerProc wakeup, void* data);
void RunBlockHandlers(WaitTimeout* timeout, uint32_t* readMask);
void RunWakeupHandlers(int result, uint32_t* readMask);
void ResetBlockWakeupHandlers();

// A work procedure answers true when it is done and may be dropped.
using WorkProc = bool (*)(ClientRecord* client, void* closure);
int QueueWork(WorkProc procedure, ClientRecord* client, void* closure);
void RunWorkQueue();
bool WorkQueueIsEmpty();

// A sleeping client's wake function runs from the work queue; it answers as a work procedure does.
using WakeFunction = bool (*)(ClientRecord* client, void* closure);
int SuspendClient(ClientRecord* client, WakeFunction wake, void* closure);
int SignalSuspendedClient(ClientRecord* client);
void ResumeClient(ClientRecord* client);
bool IsClientSuspended(ClientRecord* client);

void DoNothing();
