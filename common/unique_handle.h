// Owners for every kind of Windows handle. Declare a new kind beside its user: Unique<HINTERNET, InternetCloseHandle>.
#pragma once

#include <cstdint>
#include <utility>

#include "common/win32.h"

// `kEmpty` is the value that stands for "no handle": 0 for most kinds, -1 for files and sockets.
template <typename Handle, auto kClose, intptr_t kEmpty = 0>
class Unique {
 public:
  Unique() = default;
  explicit Unique(Handle handle) : handle_(handle) {}
  Unique(Unique&& other) noexcept : handle_(other.Release()) {}
  Unique& operator=(Unique&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Unique() { Reset(); }

  explicit operator bool() const { return handle_ != Empty(); }
  Handle Get() const { return handle_; }
  Handle Release() { return std::exchange(handle_, Empty()); }

  // Closing leaves the thread's last error alone, so a caller can still read why an operation failed.
  void Reset(Handle handle = Empty()) {
    const Handle old = std::exchange(handle_, handle);
    if (old == Empty()) return;
    const DWORD error = GetLastError();
    kClose(old);
    SetLastError(error);
  }

  // For functions that hand out a handle through a pointer.
  Handle* Put() {
    Reset();
    return &handle_;
  }

 private:
  static Handle Empty() { return (Handle)kEmpty; }

  Handle handle_ = Empty();
};

// Events, mutexes, semaphores, threads, processes, tokens and mappings.
using UniqueHandle = Unique<HANDLE, CloseHandle>;
// What CreateFile and CreateToolhelp32Snapshot return.
using UniqueFile = Unique<HANDLE, CloseHandle, -1>;
using UniqueFind = Unique<HANDLE, FindClose, -1>;
using UniqueSocket = Unique<SOCKET, closesocket, -1>;
using UniqueModule = Unique<HMODULE, FreeLibrary>;
using UniqueKey = Unique<HKEY, RegCloseKey>;
using UniqueGlobal = Unique<HGLOBAL, GlobalFree>;
using UniqueLocal = Unique<HLOCAL, LocalFree>;
using UniqueMemoryDc = Unique<HDC, DeleteDC>;
using UniqueBitmap = Unique<HBITMAP, DeleteObject>;
using UniqueFont = Unique<HFONT, DeleteObject>;
