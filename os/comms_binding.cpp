// The table of comms-layer entry points, and the stand-in for a comms layer that is not there.
#include "comms_binding.h"

namespace {

// Null until the first call of Comms or SetCommsEntryPoints.
const CommsEntryPoints* Bound = nullptr;

// The common answer of the absent layer's calls: -1 with an error code, which callers may decline
// by passing null.
int Fail(int* error) {
  if (error) *error = kCommsErrNotInitialised;
  return -1;
}
nl_hostent* FailHost(int* error) {
  Fail(error);
  return nullptr;
}

const nl_configuration kNoProtocols = {0, {0}};

// Has no error argument, so the return value itself tells the caller that there is no comms layer.
int COMMSAPI AbsentInitialise(int) { return kCommsInitNotLoaded; }
int COMMSAPI AbsentTerminate(int) { return 0; }
const nl_configuration* COMMSAPI AbsentConfiguration() { return &kNoProtocols; }
int COMMSAPI AbsentSocket(int, int, int, int* e) { return Fail(e); }
int COMMSAPI AbsentSetOption(int, int, int, const void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentBind(int, const void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentListen(int, int, int* e) { return Fail(e); }
int COMMSAPI AbsentConnect(int, const void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentAccept(int, void*, int*, int* e) { return Fail(e); }
int COMMSAPI AbsentIoctl(int, int, void*, int* e) { return Fail(e); }
// Nothing can be ready where no socket exists.
int COMMSAPI AbsentSelect(int, uint32_t* r, uint32_t* w, uint32_t* x, const nl_timeval*, int*) {
  // Clears the masks because callers read them back as the ready sockets; the result 0 is a
  // timeout, not a failure.
  if (r) *r = 0;
  if (w) *w = 0;
  if (x) *x = 0;
  return 0;
}
int COMMSAPI AbsentRead(int, void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentWrite(int, const void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentWriteV(int, const nl_piece*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentClose(int, int* e) { return Fail(e); }
int COMMSAPI AbsentReceiveFrom(int, void*, int, int, void*, int*, int* e) { return Fail(e); }
int COMMSAPI AbsentSendTo(int, const void*, int, int, const void*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentPeerName(int, void*, int*, int* e) { return Fail(e); }
nl_hostent* COMMSAPI AbsentHostByName(const char*, int* e) { return FailHost(e); }
nl_hostent* COMMSAPI AbsentHostByNameAndProto(int, const char*, int* e) { return FailHost(e); }
nl_hostent* COMMSAPI AbsentHostByAddress(const void*, int, int, int* e) { return FailHost(e); }
int COMMSAPI AbsentHostName(int, char*, int, int* e) { return Fail(e); }
int COMMSAPI AbsentSetHostEnt(int, int) { return -1; }
nl_hostent* COMMSAPI AbsentGetHostEnt(int, int* e) { return FailHost(e); }
int COMMSAPI AbsentEndHostEnt(int) { return -1; }
// Byte order does not depend on a comms layer, so these two do real work: 0x1234 becomes 0x3412.
uint16_t COMMSAPI AbsentHtons(uint16_t v, int*) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t COMMSAPI AbsentHtonl(uint32_t v, int*) {
  // Moves each byte to its mirrored place: 0x01020304 becomes 0x04030201.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

// Filled by position, so the order must follow the fields of CommsEntryPoints. Some neighbours in
// kind, such as AbsentBind and AbsentConnect, share a signature, and swapping them would still
// compile.
const CommsEntryPoints kAbsentCommsLayer = {
    AbsentInitialise, AbsentTerminate,   AbsentConfiguration, AbsentSocket,    AbsentSetOption,
    AbsentBind,       AbsentListen,      AbsentConnect,       AbsentAccept,    AbsentIoctl,
    AbsentSelect,     AbsentRead,        AbsentWrite,         AbsentWriteV,    AbsentClose,
    AbsentReceiveFrom, AbsentSendTo,     AbsentPeerName,      AbsentHostByName, AbsentHostByNameAndProto,
    AbsentHostByAddress, AbsentHostName, AbsentSetHostEnt,    AbsentGetHostEnt, AbsentEndHostEnt,
    AbsentHtons,      AbsentHtonl,
};

// Binds on first use and keeps that table until SetCommsEntryPoints changes it. BindCommsLayer
// must not return null, as the result is dereferenced unchecked.
const CommsEntryPoints& Comms() {
  if (!Bound) Bound = BindCommsLayer();
  return *Bound;
}

// Returns the earlier table so that a caller can put it back. That may be null if nothing was
// bound yet; passing null here binds afresh.
const CommsEntryPoints* SetCommsEntryPoints(const CommsEntryPoints* table) {
  const CommsEntryPoints* previous = Bound;
  Bound = table ? table : BindCommsLayer();
  return previous;
}
