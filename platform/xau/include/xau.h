// The authority-file reader as the server calls it: one record per entry and the calls that read and free
// one. The host build takes the system's X authority library; the Windows build has none and uses ours, with
// the same names and behaviour. Ours is also built under other names (QUILLON_OWN_XLIBS) so that a test can
// link both and compare them.
#pragma once
#include <stdio.h>

#if defined(QUILLON_HOST) && !defined(QUILLON_OWN_XLIBS)
#include <X11/Xauth.h>
#else

#if defined(QUILLON_OWN_XLIBS)
#define QUILLON_XAU(name) Own##name
#else
#define QUILLON_XAU(name) name
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One entry: four counted fields, each null when its length is 0.
typedef struct QUILLON_XAU(xauth) {
  unsigned short family;
  unsigned short address_length;
  char* address;
  unsigned short number_length;
  char* number;
  unsigned short name_length;
  char* name;
  unsigned short data_length;
  char* data;
} QUILLON_XAU(Xauth);

// The next entry of an authority file, or null at its end or when the entry is cut short.
QUILLON_XAU(Xauth) * QUILLON_XAU(XauReadAuth)(FILE* file);
void QUILLON_XAU(XauDisposeAuth)(QUILLON_XAU(Xauth) * entry);

#ifdef __cplusplus
}
#endif
#endif
