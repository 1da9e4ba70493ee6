// How one download stands. Filled by the engine, or by the installer's wrapper of the HTTP download library.
#pragma once

#include <cstdint>

enum class TaskState : uint8_t { Created = 0, Stopped = 3, Started = 4 };

enum class FinishStatus : uint8_t {
  Running = 0,
  Finished = 1,
  Failed = 2,
  ConnectTimeout = 3,  // only from the HTTP download library
  ProxyCancelled = 4,
};

#pragma pack(push, 4)
struct P2SPTaskInfo {
  uint32_t cbSize;
  uint32_t nTaskId;
  uint64_t nFileSize;         // 0 until a source or the resume data gives it
  uint64_t nRecvSize;         // bytes held, those restored from resume data included
  uint64_t nSessionRecvSize;  // useful bytes received since the task was created
  uint64_t nPeerUpSize;
  uint64_t nHttpSize;
  uint64_t nPeerSize;
  uint32_t nPeerUpSpeed;  // the rates are bytes per second over the last ten seconds
  uint32_t nPeerDownSpeed;
  uint32_t nHttpDownSpeed;
  TaskState byState;
  FinishStatus byFinishStatus;
  uint8_t byPeerConns;
  uint8_t byHttpConns;
  wchar_t szFilePath[260];
  uint32_t pTask;  // opaque
};
#pragma pack(pop)

static_assert(sizeof(P2SPTaskInfo) == 596);
