// The engine's paths and the settings of livep.dat. The engine's start and the task thread write them; any thread
// reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "common/win32.h"
#include "engine/core/config/policy.h"
#include "engine/core/util/guarded.h"

// Formed once, before the engine's threads start.
struct EnginePathSet {
  // With its closing backslash.
  std::wstring temp_directory;
  // Without one.
  std::wstring module_directory;
  // The file version of NuvP2SP.dll; empty when there is no such file.
  std::wstring version_text;
};

inline EnginePathSet EnginePaths;

// The members are named after their keys.
struct EngineSettingSet {
  // [LimitControl]. The address, from nvalue, is in network byte order.
  std::atomic<uint32_t> dns_proxy_ip = 0;
  std::atomic<bool> track_file = false;
  std::atomic<bool> peer_log = false;
  // The track log's sampling value: PROBABILITY2 of the active policy, and never 0.
  std::atomic<uint32_t> track_sampling = 1;

  // [DomainControl]. The zones are in upper case.
  std::atomic<int32_t> cool_time = 0;
  std::atomic<int32_t> cool_quota = 1;
  Guarded<std::wstring> cool_zone;
  Guarded<std::wstring> hot_zone;
  std::atomic<int32_t> backup_zone_delay = 0;
  Guarded<std::wstring> backup_zone;
  std::atomic<int32_t> backup_zone_speed = 0;

  // [Network]
  std::atomic<uint32_t> tracker_agent_time_ms = 128000;
  std::atomic<int32_t> tcp_port = 8090;
  std::atomic<bool> upnp = false;
  std::atomic<int32_t> sd_delay = 0;
  std::atomic<int32_t> sd_delay_v3 = 30;
};

inline EngineSettingSet EngineSettings;

// Forms the paths from the engine's module (null for the executable) and starts the engine log.
void PrepareEngineEnvironment(HMODULE module);
// Reads livep.dat, replacing every setting and drawing the active policy anew.
void UpdateEngineConfig();

// The registry's minimum log level; 2 when there is none.
uint32_t ReadLogLevel();
// The version of a file in the module directory as "a.b.c.d". The buffer needs 96 characters.
bool GetModuleFileVersion(const std::wstring& file_name, std::span<wchar_t> buffer);
