// The drawing benchmark behind the Graphics page's Optimize buttons.
#pragma once
#include <windows.h>

#include <cstdint>

#include "server_settings.h"

constexpr int kOptimizedGroups = 11;  // groups 0-10 are listed; group 11 goes with group 3
constexpr int kDrawingModes = 3;
extern uint32_t OptimizationResults[kOptimizedGroups][kDrawingModes];

// The benchmark window: an override-redirect child of the X root.
bool CreateBenchmarkWindow(int x, int y, int width, int height);
void DestroyBenchmarkWindow();
// Operations per second of the group in the mode now applied.
uint32_t RunBenchmark(int group);
int BenchmarkWidth();
int BenchmarkLeastHeight();

// What PrepareBenchmarkArea changed in single-window mode, for RestoreAfterBenchmark.
struct BenchmarkArea {
  bool rootWasMinimised;
  HWND rootPredecessor;
  RECT rootRect;
  bool prepared;
};
void PrepareBenchmarkArea(HWND page, BenchmarkArea* saved);
void RestoreAfterBenchmark(BenchmarkArea* saved);

// The record as the back end applies it.
void ApplyEditedGraphicsMode(const GraphicsModeSettings& record);
// Times each mode of a group (record: the edited graphics settings; listIndex: the operation list's entry);
// the window, when given, is the optimization dialog whose charts follow. Returns the fastest mode.
int OptimizeOperation(HWND page, HWND window, int group, GraphicsModeSettings* record, int listIndex);
// The fastest of the rates: the first with the strictly largest (ties keep the lower mode).
int FastestMode(const uint32_t rates[kDrawingModes]);
// The full width of a chart: the first scale entry not below the largest rate (3/4 of it when none is).
uint32_t ChartScale(const uint32_t rates[kDrawingModes]);
