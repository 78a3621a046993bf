// Window painting and copying: the back end's window private, the window procedures of the screen, the
// turning of Windows paint regions into X exposures and the tracking of covered windows.
#pragma once
#include <windows.h>

#include <cstdint>

#include "region.h"
#include "window.h"

struct DcRecord;
struct HostWindow;
struct SysBrush;

enum : uint8_t { kWindowCovered = 1 };

struct WindowGdiPrivate {
  HostWindow* host;
  uint8_t borderPaintable;
  uint8_t backgroundPaintable;
  uint8_t flags;  // kWindowCovered: another Windows window covers it (Fast Mode backing store)
};

// What window painting asks of the desktop shell above the back end; the shell fills the table when it
// starts, and until then nothing is active, no window is being moved and there is no desktop to reveal.
struct WindowPaintShellHooks {
  bool (*isActiveHostWindow)(HostWindow* host);
  bool (*windowMoveInProgress)();
  void (*revealDesktop)(const RECT* boxes, int count);
};
extern WindowPaintShellHooks WindowPaintHooks;

// The ServerOptions and WindowManagementOptions values the back end acts on (settings receiver).
extern uint32_t BackEndServerOptions;
extern uint32_t BackEndWindowManagementOptions;
enum : uint32_t { kBackEndFastMode = 4, kBackEndFastModeNoTracking = 8, kBackEndRootTransparent = 0x100 };

WindowGdiPrivate* sysWindowPrivate(WindowRecord* window);
int sysCreateWindow(WindowRecord* window);
int sysChangeWindowAttributes(WindowRecord* window, uint32_t mask);
void sysSetWindowHost(WindowRecord* window, HostWindow* host);
HostWindow* sysWindowHost(WindowRecord* window);
void sysSetWindowFlags(WindowRecord* window, uint8_t flags);
uint8_t sysWindowFlags(WindowRecord* window);

// what: 0 background, 1 border; region in screen coordinates.
void sysPaintWindow(WindowRecord* window, BoxRegion* region, int what);
void sysFillWindowArea(WindowRecord* window, BoxRegion* region, SysBrush* brush, int brushType, DcRecord* dc);
void sysCopyWindow(WindowRecord* window, int oldX, int oldY, BoxRegion* oldRegion);

// The host window procedure hands over the Windows update region (logical coordinates of the host's
// device context, which are screen coordinates); the call takes ownership of it.
void sysExposeFromPaint(HostWindow* host, HRGN paintRegion);
// Visitor data: the paint region and a scratch region.
struct ExposeVisit {
  BoxRegion* paint;
  BoxRegion* scratch;
  DcRecord* dc;
};
int sysExposeVisitor(WindowRecord* window, void* data);
void sysTrackCoveredWindows(HostWindow* host, int covered);
int sysSaveOrRestoreCovered(WindowRecord* window, void* data);
// A Windows region as an X region; null when the heap or GDI refuse.
BoxRegion* sysRegionFromGdi(HRGN region);

BoxRegion* ClipMaskToRegion(PixmapRecord* bitmap);
