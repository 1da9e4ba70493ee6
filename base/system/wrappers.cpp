#include "base/system/wrappers.h"

#include "base/system/clock.h"

namespace {

bool Succeeded(LSTATUS status) {
  SetLastError(status);
  return status == ERROR_SUCCESS;
}

}  // namespace

bool KwOpenFileW(UniqueFile& file, const wchar_t* name, DWORD access, DWORD share) {
  file.Reset(CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

bool KwOpenFileA(UniqueFile& file, const char* name, DWORD access, DWORD share) {
  file.Reset(CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

bool KwDeviceControl(HANDLE device, DWORD code, ByteSpan request, std::span<uint8_t> answer, DWORD& answer_size) {
  answer_size = 0;
  return DeviceIoControl(device, code, const_cast<uint8_t*>(request.data()), request.size(), answer.data(),
                         answer.size(), &answer_size, nullptr);
}

bool KwCloseHandle(HANDLE handle) { return CloseHandle(handle); }

bool KwOpenRegKey(HKEY parent, const wchar_t* subkey, UniqueKey& key) {
  return Succeeded(
      RegOpenKeyExW(parent ? parent : HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | KEY_WOW64_64KEY, key.Put()));
}

bool KwEnumRegKey(HKEY key, DWORD index, wchar_t* name, DWORD& length) {
  return Succeeded(RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr));
}

bool KwQueryRegValueW(HKEY key, const wchar_t* name, DWORD& type, void* data, DWORD& size) {
  return Succeeded(RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size));
}

bool KwQueryRegValueA(HKEY key, const char* name, DWORD& type, void* data, DWORD& size) {
  return Succeeded(RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(data), &size));
}

bool KwCloseRegKey(HKEY key) { return Succeeded(RegCloseKey(key)); }

uint64_t KwCurrentTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return KwFileTimeToNumber(now);
}
