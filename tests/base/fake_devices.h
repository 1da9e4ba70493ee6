// Disks and adapters for a Windows that has none. While an object lives, this program's calls of CreateFileA and
// DeviceIoControl reach its devices and no others.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/win32.h"

class FakeDevices {
 public:
  // Gives the answer to a request, or nothing for a failure.
  using Handler = std::function<std::optional<Bytes>(ByteSpan request)>;

  FakeDevices();
  ~FakeDevices();

  // `name` is what follows "\\.\".
  void Answer(const std::string& name, DWORD code, Handler handler) { devices_[name][code] = std::move(handler); }

 private:
  static HANDLE WINAPI Open(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  static BOOL WINAPI Control(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                             DWORD* returned, LPOVERLAPPED);

  static inline FakeDevices* current_ = nullptr;
  std::map<std::string, std::map<DWORD, Handler>> devices_;
  std::map<HANDLE, std::string> opened_;
  void* real_open_;
  void* real_control_;
};
