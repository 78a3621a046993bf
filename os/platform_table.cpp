#include "os_platform.h"

extern const OsPlatformOps kDefaultOsPlatform;  // the build's own table (Win32, or the host's)

const OsPlatformOps* OsPlatform = &kDefaultOsPlatform;

const OsPlatformOps* SetOsPlatform(const OsPlatformOps* ops) {
  const OsPlatformOps* previous = OsPlatform;
  OsPlatform = ops ? ops : &kDefaultOsPlatform;
  return previous;
}
