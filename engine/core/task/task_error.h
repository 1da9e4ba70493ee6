// How a task tells what went wrong. Besides these codes, a task's error code can be a Win32 error, an HttpMgrError, an
// HttpCloseReason or a result of CFileMgr.
#pragma once

#include <algorithm>
#include <cstdint>

enum TaskError : int32_t {
  kTaskOk = 0,
  kTaskUrlListRefused = 31101,
  kTaskHttpNotInitialised = 31102,
  kTaskOutOfMemory = 31103,
  kTaskNoUsableSource = 31104,
  kTaskUnknownProxyAuth = 31106,
  kTaskConnectionFailed = 31107,
  kTaskCannotDeleteTarget = 31301,
  kTaskBadFileSize = 31401,
  kTaskBadUrl = 31502,
  kTaskMetaInitFailed = 32102,
  kTaskMetaProxyFailed = 32103,
  kTaskMetaConnectFailed = 32104,
  kTaskNothingToSeed = 32401,
};

// Whether the code ends a task, whatever other sources it has.
constexpr bool IsFatalTaskError(int32_t code) {
  constexpr int32_t kInUse[] = {kTaskUrlListRefused,     kTaskHttpNotInitialised, kTaskOutOfMemory,
                                kTaskCannotDeleteTarget, kTaskBadFileSize,        kTaskBadUrl};
  constexpr int32_t kReserved[] = {31105, 31201, 31202, 31203, 31204};
  return std::ranges::count(kInUse, code) + std::ranges::count(kReserved, code) > 0;
}

// Where a task's status or error was set. The statistics server knows the places by these numbers, its "LineNo".
enum TaskLine : int32_t {
  kLineBadUrl = 88,
  kLineBadFileSize = 113,
  kLineFileMgrMemory = 121,
  kLineFoundComplete = 138,
  kLineNothingToSeed = 145,
  kLineDeleteTarget = 152,
  kLineProxyCancelled = 523,
  kLineUnknownProxyAuth = 901,
  kLineDiskOpen = 983,
  kLineDiskWrite = 994,
  kLineDiskRead = 1007,
  kLinePieceCheck = 1029,
  kLineRenamed = 1042,
  kLineRename = 1049,
  kLineFileCheck = 1079,
  kLinePeerTorrentMemory = 1227,
  kLineMemFileMemory = 1494,
  kLineTorrentFileMemory = 1539,
  kLineFatalError = 1597,
  kLineNoHttpSource = 1608,
  kLineMetaMemory = 1764,
  kLineMetaUnknownAuth = 1831,
  kLineHashesForReadMemory = 1897,
  kLineHashesForWriteMemory = 1932,
};
