// Win32 calls in the base library's manner: true on success, else false with the reason in GetLastError.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/unique_handle.h"

// These open what exists, a file or a device.
bool KwOpenFileW(UniqueFile& file, const wchar_t* name, DWORD access, DWORD share);
bool KwOpenFileA(UniqueFile& file, const char* name, DWORD access, DWORD share);
bool KwDeviceControl(HANDLE device, DWORD code, ByteSpan request, std::span<uint8_t> answer, DWORD& answer_size);
bool KwCloseHandle(HANDLE handle);

// For reading, in the 64-bit view. A null parent stands for HKEY_LOCAL_MACHINE.
bool KwOpenRegKey(HKEY parent, const wchar_t* subkey, UniqueKey& key);
// `length` and `size` bring the room and take what was used.
bool KwEnumRegKey(HKEY key, DWORD index, wchar_t* name, DWORD& length);
bool KwQueryRegValueW(HKEY key, const wchar_t* name, DWORD& type, void* data, DWORD& size);
bool KwQueryRegValueA(HKEY key, const char* name, DWORD& type, void* data, DWORD& size);
bool KwCloseRegKey(HKEY key);

inline uint64_t KwFileTimeToNumber(FILETIME time) { return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; }
