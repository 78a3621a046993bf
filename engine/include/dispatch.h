// The dispatch loop: the scheduler that serves ready clients in adaptive time slices.
#pragma once
#include <cstdint>

#include "x_types.h"

constexpr int kMaxReadyClients = 32;
constexpr uint32_t kMinTimeSlice = 100;
constexpr uint32_t kMaxTimeSlice = 500;
constexpr uint32_t kTimeSliceStep = 50;
// Above this slice a client whose buffer runs dry is polled again until its deadline.
constexpr uint32_t kKeepPollingSlice = 250;

extern uint32_t DispatchTimeSlice;
extern ClientRecord* CurrentClient;
extern ServerTime ServerClock;
extern int ServerGrabActive;
extern uint8_t RequestLogging;

void DispatchLoop();
void ServeClientsOnce();
void SetInputCheckWords(volatile uint32_t* first, volatile uint32_t* second);
bool WindowsInputIsPending();
void AdvanceServerClock();
void AdvanceServerClockIfIdle();
