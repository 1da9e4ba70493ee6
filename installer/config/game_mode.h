// Notices a running game, so that seeding ends rather than disturb it. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/win32.h"

class CGameMode {
 public:
  // Names of executables without their extension, each enclosed in commas: ",chess,go,".
  void SetGameList(std::wstring_view list);

  // Walking the processes is costly: it is done at most every ten seconds, and in between the answer is false.
  bool IsGameRunning(uint32_t now = GetTickCount());

 private:
  std::wstring game_list_;
  std::optional<uint32_t> last_check_;
};
