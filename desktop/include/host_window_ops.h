// Host windows: the Windows windows that show X content (the root window, and in multiple-window mode one
// frame per managed top-level X window). Creation, layout after size changes, scrolling, edge panning,
// deferred frame moves, exposures collected before the server paints, and icons from X pixmaps.
#pragma once
#include <windows.h>

#include "host_window.h"

struct DcRecord;

HostWindow* CreateHostWindow(HWND parent, int x, int y, int width, int height, const char* title, DWORD style,
                             DWORD extendedStyle, const char* className, HICON icon);
HWND CreateWindowRetrying(HWND parent, int x, int y, int width, int height, DWORD style, DWORD extendedStyle,
                          const char* className, HostWindow* record);
void DestroyHostWindow(HostWindow* host);
HostWindow* CreateFrameWindow(HostWindow* owner, int x, int y, int width, int height, DWORD style);
void DetachOwnedWindows(HostWindow* host);
void FrameRectFromClient(DWORD style, int a, int b, int* x, int* y, int* width, int* height, bool noLimit);
void ClientOffsetInFrame(DWORD style, int* x, int* y, int* width, int* height);
DcRecord* HostWindowDc(HostWindow* host);
extern DcRecord* DesktopDisplayDc;

void LayoutHostWindow(HostWindow* host, bool minimised);
void ScrollRoot(HostWindow* host, int x, int y);
void ScrollHostWindow(HostWindow* host, int direction, int code, int position);
enum : int { kScrollSetThumb = 0x8001, kScrollSetRange = 0x8002 };
void SetRootScrollBars(HostWindow* host, bool on);
void PanAtScreenEdge(HWND window, POINT clientPoint);

void QueueFrameMove(HostWindow* host, int x, int y, int width, int height);
int DeferFrameMove(HostWindow* host, int x, int y, int width, int height);
int RunFrameMove();
void DropFrameMove(HostWindow* host);
int PendingFrameMoves();

void FlushHostExposure(HostWindow* host);
void FlushHostExposures();
void XSetIcon(HostWindow* host, int width, int height, HBITMAP bitmap);
void SetIconFromBits(HostWindow* host, int width, int height, const void* bits);
void RevealDesktop(const RECT* boxes, int count);

extern int LayoutNesting;
// WM_USER codes of host windows (wParam).
enum : WPARAM { kHostUpdate = 0, kHostFetchSelection = 1, kHostFrameMove = 2, kHostWmEvents = 3, kHostRedrawCaption = 4 };
