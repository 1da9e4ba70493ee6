#include "installer/system/processes.h"

#include <algorithm>

#include "common/text.h"
#include "common/unique_handle.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace {

constexpr size_t kMaxModules = 1024;

}  // namespace

std::vector<RunningProcess> ListProcesses() {
  std::vector<RunningProcess> processes;
  const UniqueFile snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  PROCESSENTRY32W entry{.dwSize = sizeof(entry)};
  for (bool found = snapshot && Process32FirstW(snapshot.Get(), &entry); found;
       found = Process32NextW(snapshot.Get(), &entry)) {
    processes.push_back({entry.th32ProcessID, std::wstring{FieldText(entry.szExeFile)}});
  }
  return processes;
}

std::optional<std::vector<std::wstring>> ListProcessModules(DWORD process_id) {
  const UniqueHandle process{OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id)};
  if (!process) return std::nullopt;

  std::vector<HMODULE> modules(kMaxModules);
  DWORD size = 0;
  if (!EnumProcessModules(process.Get(), modules.data(), modules.size() * sizeof(HMODULE), &size)) size = 0;
  modules.resize(std::min<size_t>(size / sizeof(HMODULE), kMaxModules));

  std::vector<std::wstring> files;
  for (const HMODULE module : modules) {
    wchar_t path[MAX_PATH]{};
    GetModuleFileNameExW(process.Get(), module, path, std::size(path));
    files.emplace_back(FieldText(path));
  }
  return files;
}
