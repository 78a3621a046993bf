// The serial line's "hosts": its four ports, for the comms layer's host enumeration.
#include "serlink_internal.h"

namespace {

const char* const kPortNames[kMaxAsyncPorts] = {"com1", "com2", "com3", "com4"};
int HostIndex = 0;
char HostName[8];
char* NoAliases[] = {nullptr};
char* NoAddresses[] = {nullptr};
nl_hostent HostEntry = {HostName, NoAliases, 0, 0, NoAddresses};

}  // namespace

extern "C" {

int SERLINKAPI NL_SETHOSTENT(int) {
  HostIndex = 0;
  return 0;
}

nl_hostent* SERLINKAPI NL_GETHOSTENT(int*) {
  if (HostIndex >= kMaxAsyncPorts) return nullptr;
  lstrcpynA(HostName, kPortNames[HostIndex++], sizeof HostName);
  return &HostEntry;
}

int SERLINKAPI NL_ENDHOSTENT(void) {
  HostIndex = 0;
  return 0;
}

}  // extern "C"
