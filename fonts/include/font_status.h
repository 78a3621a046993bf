// The result codes of every font operation; the protocol edge turns them into X errors.
#pragma once

enum FontStatus : int {
  FontAllocFailed = 80,
  FontStillWorking = 81,
  FontIsAlias = 82,
  FontNotFound = 83,
  FontSuspended = 84,
  FontOk = 85,
  FontPathBad = 86,
  FontCharRangeBad = 87,
  FontFormatBad = 88,
  FontElementStale = 89,
};
