// Sizing a file without having the file system fill it with zeros, which takes a privilege. Results are Win32 errors.
#pragma once

#include <cstdint>
#include <string>

#include "common/win32.h"

inline constexpr wchar_t kManageVolumePrivilege[] = L"SeManageVolumePrivilege";

DWORD EnableVolumePrivilege(const wchar_t* privilege, bool enable);

DWORD SetValidDataByHandle(HANDLE file, uint64_t size);
// SetValidDataByHandle, when the privilege is enabled; a failure is logged.
DWORD SkipZeroFill(HANDLE file, const std::wstring& path, uint64_t size);
// Creates and sizes the file; does nothing unless the privilege is enabled.
DWORD PreallocateFile(const std::wstring& path, uint64_t size);
