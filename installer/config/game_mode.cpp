#include "installer/config/game_mode.h"

#include <algorithm>

#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "installer/system/processes.h"

namespace {

constexpr uint32_t kCheckIntervalMs = 10000;

bool IsGraphicsLibrary(const std::wstring& path) {
  constexpr std::wstring_view kNames[] = {L"d3d8.dll", L"d3d8thk.dll", L"d3d9.dll", L"ddraw.dll", L"ddrawex.dll"};
  return std::ranges::find(kNames, ToLower(FileNameOf(path))) != std::end(kNames) && FileExists(path);
}

bool IsGame(const RunningProcess& process, const std::wstring& game_list) {
  const std::wstring stem = process.executable_name.substr(0, process.executable_name.find(L'.'));
  if (game_list.find(ToLower(Format(L",%s,", stem))) == game_list.npos) return false;
  // Games often shield their process.
  const auto modules = ListProcessModules(process.id);
  return !modules || std::ranges::any_of(*modules, IsGraphicsLibrary);
}

}  // namespace

void CGameMode::SetGameList(std::wstring_view list) { game_list_ = ToLower(list); }

bool CGameMode::IsGameRunning(uint32_t now) {
  if (!last_check_) last_check_ = now;
  if (now - *last_check_ < kCheckIntervalMs) return false;
  last_check_ = now;
  if (game_list_.empty()) return false;
  return std::ranges::any_of(ListProcesses(),
                             [&](const RunningProcess& process) { return IsGame(process, game_list_); });
}
