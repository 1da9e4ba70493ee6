#include "engine/core/disk/preallocation.h"

#include <atomic>

#include "common/files.h"
#include "engine/core/log/engine_log.h"

namespace {

std::atomic<bool> privilege_enabled = false;

}  // namespace

DWORD EnableVolumePrivilege(const wchar_t* privilege, bool enable) {
  UniqueHandle token;
  TOKEN_PRIVILEGES change{.PrivilegeCount = 1};
  change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : SE_PRIVILEGE_REMOVED;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()) ||
      !LookupPrivilegeValueW(nullptr, privilege, &change.Privileges[0].Luid) ||
      !AdjustTokenPrivileges(token.Get(), FALSE, &change, 0, nullptr, nullptr)) {
    return GetLastError();
  }
  privilege_enabled = enable;
  return ERROR_SUCCESS;
}

DWORD SetValidDataByHandle(HANDLE file, uint64_t size) {
  if (!file || file == INVALID_HANDLE_VALUE || size == 0) return ERROR_SUCCESS;
  const UniqueModule kernel{LoadLibraryW(L"Kernel32.dll")};
  const auto set_valid_data = FindExport<BOOL WINAPI(HANDLE, LONGLONG)>(kernel.Get(), "SetFileValidData");
  return set_valid_data && set_valid_data(file, static_cast<LONGLONG>(size)) ? ERROR_SUCCESS : GetLastError();
}

DWORD SkipZeroFill(HANDLE file, const std::wstring& path, uint64_t size) {
  const DWORD error = privilege_enabled ? SetValidDataByHandle(file, size) : ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) EngineLog().Debug(L"[DiskFile] set file valid data failed file:%s %d", path, error);
  return error;
}

DWORD PreallocateFile(const std::wstring& path, uint64_t size) {
  if (!privilege_enabled) return ERROR_SUCCESS;
  const UniqueFile file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file || !ResizeFile(file.Get(), size)) return GetLastError();
  return SkipZeroFill(file.Get(), path, size);
}
