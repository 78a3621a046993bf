#include "os_platform.h"

extern const OsPlatformOps kDefaultOsPlatform;  // the build's own table (Win32, or the host's)

const OsPlatformOps* OsPlatform = &kDefaultOsPlatform;

const OsPlatformOps* SetOsPlatform(const OsPlatformOps* ops) {
  const OsPlatformOps* previous = OsPlatform;
  OsPlatform = ops ? ops : &kDefaultOsPlatform;
  return previous;
}

namespace {

constexpr uint32_t kQueueLookInterval = 1000;
uint32_t LastQueueLook = 0;
int RequestDepth = 0;

}  // namespace

void BeginRequestWork() {
  if (RequestDepth++ == 0) LastQueueLook = OsPlatform->TickCount();
}

void EndRequestWork() {
  if (RequestDepth > 0) --RequestDepth;
}

void KeepAnsweringWindows() {
  if (RequestDepth == 0 || !OsPlatform->LookAtMessageQueue) return;
  uint32_t now = OsPlatform->TickCount();
  if (now - LastQueueLook < kQueueLookInterval) return;
  LastQueueLook = now;
  OsPlatform->LookAtMessageQueue();
}
