// The download engine as its host sees it. Any thread may call. The functions that return what a task knows wait for
// the engine's task thread, at most 32 seconds. Tasks advance only while messages flow, so a host polls QueryTaskInfo.
#pragma once

#include <cstdint>

#include "common/win32.h"
#include "engine/core/engine_records.h"
#include "engine/core/p2sp_task_info.h"

namespace engine {

// The module whose folder holds livep.dat and the log folder; by default the executable. Call before Init.
int SetModuleInstance(HINSTANCE module, DWORD ignored1 = 0, void* ignored2 = nullptr);

// Starts the engine's threads: 0, or -1 on failure. Windows Sockets must be started.
int Init();
// Starts NAT detection, which is followed by the tracker login. Call once, after Init.
void Login();
// Ends all tasks, keeping their files, and stops the threads. Harmless when the engine does not run.
int Uninit();

// The id of the new task, or of the live one with the same URL; 0 when another task writes to `path` or the task cannot
// be set up; -1 for a null argument or when the engine does not answer. `url` is a "PDown://" task URL.
int CreateP2SPTask(uint32_t caller_value, const wchar_t* url, const wchar_t* path);
void StartTask(uint32_t task_id);
// Pauses the task; StartTask continues it.
void StopTask(uint32_t task_id);
// Ends the task and keeps its files. 1 when the request was queued.
int StopSeed(uint32_t task_id);
// Ends the task and deletes its resume files and, unless it finished, its data.
void RemoveTask(uint32_t task_id);

// 1 when the record was filled, else 0.
int QueryTaskInfo(uint32_t task_id, P2SPTaskInfo* info);
// Writes the task's statistics line and returns its error code; -1 when there is no such task.
int GetFinishMessage(uint32_t task_id, wchar_t* buffer, int length);

// 1 when the record was filled; 0 when its size fields are wrong or there is no such task.
int QueryEngineState(NetInfo* state);
int QueryTaskDetail(uint32_t task_id, PeerMgrStats* stats);
int QueryTaskDetail2(uint32_t task_id, PeerExportRequest* request);

int SetSpeedLimit(const SpeedLimit* limit);
// `kind` is a P2spOption. 1 when the request was queued.
int SetP2spOption(int kind, const void* data, int length);
// Has the proxy settings read from the registry again.
void UpdateRegInfo();

// Fetches `url` through the proxy and blocks until that ends: 0 success, 1 failed, 2 the credentials were refused.
// One test at a time.
int CheckProxy(ProxyTestRecord proxy, const wchar_t* url, int timeout_ms);
int CheckProxyEx(ProxyTestRecord proxy, const wchar_t* url, int timeout_ms, ProxyTestAnswer* answer);
void CancelCheckProxy();

}  // namespace engine
