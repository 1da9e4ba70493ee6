#include "installer/system/system_checks.h"

#include "common/win32.h"

#include <shlobj.h>

namespace {

std::optional<OSVERSIONINFOEXW> ReadOsVersion() {
  for (const DWORD size : {sizeof(OSVERSIONINFOEXW), sizeof(OSVERSIONINFOW)}) {
    OSVERSIONINFOEXW version{.dwOSVersionInfoSize = size};
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return version;
  }
  return std::nullopt;
}

}  // namespace

bool Is64BitOs() {
  const auto get_info = FindExport<decltype(GetSystemInfo)>(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
  if (!ReadOsVersion() || !get_info) return false;
  SYSTEM_INFO info{};
  get_info(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsOsMajorVersion5() {
  const auto version = ReadOsVersion();
  return version && version->dwMajorVersion == 5;
}

bool IsOsNt() {
  const auto version = ReadOsVersion();
  return version && version->dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::wstring GetDriveText(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : std::wstring{};
}

std::optional<uint64_t> GetDiskFreeBytes(const std::wstring& path) {
  const std::wstring drive = GetDriveText(path);
  ULARGE_INTEGER free_bytes;
  if (drive.empty() || !GetDiskFreeSpaceExW((drive + L'\\').c_str(), &free_bytes, nullptr, nullptr)) {
    return std::nullopt;
  }
  return free_bytes.QuadPart;
}

bool HasMoreFreeSpaceThan(const std::wstring& path, uint64_t amount) {
  const auto free_bytes = GetDiskFreeBytes(path);
  return free_bytes && *free_bytes > amount;
}

std::wstring GetSpecialFolder(int csidl) {
  wchar_t path[MAX_PATH]{};
  return SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? path : L"";
}
