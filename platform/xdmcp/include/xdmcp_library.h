// The XDMCP helper library as the server calls it: packet buffers, the header, CARD8/16/32 and array
// reading and writing, array allocation and disposal, keys, and the DES wrapping of authentication data.
// The host build takes the system's library; the Windows build has none and uses ours, with the same names
// and behaviour. Ours is also built under other names (QUILLON_OWN_XLIBS) so that a test can link both.
#pragma once

#if defined(QUILLON_HOST) && !defined(QUILLON_OWN_XLIBS)
// The wrapping calls are declared only for builds with DES; the system's library has them.
#ifndef HASXDMAUTH
#define HASXDMAUTH 1
#endif
#include <X11/Xdmcp.h>
#else
#include <stdint.h>

#if defined(QUILLON_OWN_XLIBS)
#define QUILLON_XDMCP(name) Own##name
#else
#define QUILLON_XDMCP(name) name
#define XDM_PROTOCOL_VERSION 1
#define XDM_UDP_PORT 177
#define XDM_MAX_MSGLEN 8192
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t CARD8;
typedef uint16_t CARD16;
typedef uint32_t CARD32;
typedef uint8_t BYTE;

typedef struct QUILLON_XDMCP(_ARRAY8) {
  CARD16 length;
  CARD8* data;
} QUILLON_XDMCP(ARRAY8), *QUILLON_XDMCP(ARRAY8Ptr);

typedef struct QUILLON_XDMCP(_ARRAY16) {
  CARD8 length;
  CARD16* data;
} QUILLON_XDMCP(ARRAY16), *QUILLON_XDMCP(ARRAY16Ptr);

typedef struct QUILLON_XDMCP(_ARRAYofARRAY8) {
  CARD8 length;
  QUILLON_XDMCP(ARRAY8Ptr) data;
} QUILLON_XDMCP(ARRAYofARRAY8), *QUILLON_XDMCP(ARRAYofARRAY8Ptr);

typedef struct QUILLON_XDMCP(_XdmcpHeader) {
  CARD16 version, opcode, length;
} QUILLON_XDMCP(XdmcpHeader), *QUILLON_XDMCP(XdmcpHeaderPtr);

// data is heap memory of size bytes; pointer is where the next read or write goes; count is how much of
// data a received packet filled.
typedef struct QUILLON_XDMCP(_XdmcpBuffer) {
  BYTE* data;
  int size;
  int pointer;
  int count;
} QUILLON_XDMCP(XdmcpBuffer), *QUILLON_XDMCP(XdmcpBufferPtr);

typedef struct QUILLON_XDMCP(_XdmAuthKey) {
  BYTE data[8];
} QUILLON_XDMCP(XdmAuthKeyRec), *QUILLON_XDMCP(XdmAuthKeyPtr);

// Each answers 1 on success, 0 when the buffer is too short (writes) or the packet ends early (reads).
int QUILLON_XDMCP(XdmcpWriteCARD8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, unsigned value);
int QUILLON_XDMCP(XdmcpWriteCARD16)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, unsigned value);
int QUILLON_XDMCP(XdmcpWriteCARD32)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, unsigned value);
int QUILLON_XDMCP(XdmcpWriteARRAY8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, const QUILLON_XDMCP(ARRAY8Ptr) array);
int QUILLON_XDMCP(XdmcpWriteARRAY16)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, const QUILLON_XDMCP(ARRAY16Ptr) array);
int QUILLON_XDMCP(XdmcpWriteARRAYofARRAY8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer,
                                           const QUILLON_XDMCP(ARRAYofARRAY8Ptr) array);
// Starts a packet at the buffer's beginning; a buffer smaller than the header and body grows to 8192 bytes.
int QUILLON_XDMCP(XdmcpWriteHeader)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, const QUILLON_XDMCP(XdmcpHeaderPtr) header);

int QUILLON_XDMCP(XdmcpReadCARD8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, CARD8* value);
int QUILLON_XDMCP(XdmcpReadCARD16)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, CARD16* value);
int QUILLON_XDMCP(XdmcpReadCARD32)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, CARD32* value);
// A failed array read leaves the array empty (length 0, no data).
int QUILLON_XDMCP(XdmcpReadARRAY8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, QUILLON_XDMCP(ARRAY8Ptr) array);
int QUILLON_XDMCP(XdmcpReadARRAY16)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, QUILLON_XDMCP(ARRAY16Ptr) array);
int QUILLON_XDMCP(XdmcpReadARRAYofARRAY8)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, QUILLON_XDMCP(ARRAYofARRAY8Ptr) array);
int QUILLON_XDMCP(XdmcpReadHeader)(QUILLON_XDMCP(XdmcpBufferPtr) buffer, QUILLON_XDMCP(XdmcpHeaderPtr) header);
int QUILLON_XDMCP(XdmcpReadRemaining)(const QUILLON_XDMCP(XdmcpBufferPtr) buffer);

int QUILLON_XDMCP(XdmcpAllocARRAY8)(QUILLON_XDMCP(ARRAY8Ptr) array, int length);
int QUILLON_XDMCP(XdmcpAllocARRAY16)(QUILLON_XDMCP(ARRAY16Ptr) array, int length);
int QUILLON_XDMCP(XdmcpAllocARRAYofARRAY8)(QUILLON_XDMCP(ARRAYofARRAY8Ptr) array, int length);
int QUILLON_XDMCP(XdmcpReallocARRAY8)(QUILLON_XDMCP(ARRAY8Ptr) array, int length);
int QUILLON_XDMCP(XdmcpReallocARRAY16)(QUILLON_XDMCP(ARRAY16Ptr) array, int length);
int QUILLON_XDMCP(XdmcpReallocARRAYofARRAY8)(QUILLON_XDMCP(ARRAYofARRAY8Ptr) array, int length);
void QUILLON_XDMCP(XdmcpDisposeARRAY8)(QUILLON_XDMCP(ARRAY8Ptr) array);
void QUILLON_XDMCP(XdmcpDisposeARRAY16)(QUILLON_XDMCP(ARRAY16Ptr) array);
void QUILLON_XDMCP(XdmcpDisposeARRAYofARRAY8)(QUILLON_XDMCP(ARRAYofARRAY8Ptr) array);
int QUILLON_XDMCP(XdmcpCopyARRAY8)(const QUILLON_XDMCP(ARRAY8Ptr) source, QUILLON_XDMCP(ARRAY8Ptr) destination);
int QUILLON_XDMCP(XdmcpARRAY8Equal)(const QUILLON_XDMCP(ARRAY8Ptr) a, const QUILLON_XDMCP(ARRAY8Ptr) b);

// Keys are 64-bit numbers, most significant byte first.
void QUILLON_XDMCP(XdmcpGenerateKey)(QUILLON_XDMCP(XdmAuthKeyPtr) key);
void QUILLON_XDMCP(XdmcpIncrementKey)(QUILLON_XDMCP(XdmAuthKeyPtr) key);
void QUILLON_XDMCP(XdmcpDecrementKey)(QUILLON_XDMCP(XdmAuthKeyPtr) key);
int QUILLON_XDMCP(XdmcpCompareKeys)(const QUILLON_XDMCP(XdmAuthKeyPtr) a, const QUILLON_XDMCP(XdmAuthKeyPtr) b);

// DES in cipher-block chaining from a zero start, keyed by the 56 bits of wrapper bytes 1-7.
void QUILLON_XDMCP(XdmcpWrap)(unsigned char* input, unsigned char* wrapper, unsigned char* output, int bytes);
void QUILLON_XDMCP(XdmcpUnwrap)(unsigned char* input, unsigned char* wrapper, unsigned char* output, int bytes);

#ifdef __cplusplus
}
#endif
#endif
