// medthunk as an installable driver: load, free and application exit.
#include "thunk.h"

extern "C" LONG WINAPI DRIVERPROC(DWORD driverId, WORD driver, WORD message, DWORD param1, DWORD param2) {
  switch (message) {
    case 1:  // DRV_LOAD
      if (!Library.firstLoad) return 1;
      Library.firstLoad = false;
      return CreateNotifyWindow() ? 1 : 0;
    case 2:  // DRV_ENABLE
      Library.firstLoad = false;
      return 1;
    case 3:   // DRV_OPEN
    case 4:   // DRV_CLOSE
    case 5:   // DRV_DISABLE
    case 11:  // DRV_EXITSESSION
      return 1;
    case 6:  // DRV_FREE
      DestroyNotifyWindow();
      return 1;
    case 12:  // DRV_EXITAPPLICATION, whatever the kind of exit
      FreeTaskRecords(GetCurrentTask16());
      return 1;
  }
  return LONG(Mm().DefDriverProc(driverId, driver, message, param1, param2));
}
