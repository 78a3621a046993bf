#include "os_platform.h"

extern const OsPlatformOps kDefaultOsPlatform;  // the build's own table (Win32, or the host's)

const OsPlatformOps* OsPlatform = &kDefaultOsPlatform;

const OsPlatformOps* SetOsPlatform(const OsPlatformOps* ops) {
  const OsPlatformOps* previous = OsPlatform;
  OsPlatform = ops ? ops : &kDefaultOsPlatform;
  return previous;
}

int RequestWorkDepth = 0;
// Set once the current request has noted when its second began.
bool QueueLookClockStarted = false;

namespace {

constexpr uint32_t kQueueLookInterval = 1000;
uint32_t LastQueueLook = 0;

}  // namespace

void KeepAnsweringWindows() {
  if (RequestWorkDepth == 0 || !OsPlatform->LookAtMessageQueue) return;
  uint32_t now = OsPlatform->TickCount();
  if (!QueueLookClockStarted) {
    QueueLookClockStarted = true;
    LastQueueLook = now;
    return;
  }
  if (now - LastQueueLook < kQueueLookInterval) return;
  LastQueueLook = now;
  OsPlatform->LookAtMessageQueue();
}
