#include "tests/base/fake_devices.h"

#include <cstring>

// This program's import slots.
extern void* create_file_slot asm("__imp__CreateFileA@28");
extern void* device_control_slot asm("__imp__DeviceIoControl@32");

namespace {

void* Redirect(void*& slot, void* function) {
  DWORD protection = 0;
  VirtualProtect(&slot, sizeof(slot), PAGE_READWRITE, &protection);
  return std::exchange(slot, function);
}

}  // namespace

FakeDevices::FakeDevices()
    : real_open_(Redirect(create_file_slot, reinterpret_cast<void*>(Open))),
      real_control_(Redirect(device_control_slot, reinterpret_cast<void*>(Control))) {
  current_ = this;
}

FakeDevices::~FakeDevices() {
  Redirect(create_file_slot, real_open_);
  Redirect(device_control_slot, real_control_);
}

HANDLE FakeDevices::Open(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  for (const auto& [name, handlers] : current_->devices_) {
    if (path != "\\\\.\\" + name) continue;
    // Any handle will do that the caller can close.
    const HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    current_->opened_[handle] = name;
    return handle;
  }
  return INVALID_HANDLE_VALUE;
}

BOOL FakeDevices::Control(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                          DWORD* returned, LPOVERLAPPED) {
  const Handler& handler = current_->devices_[current_->opened_[device]][code];
  const auto answer = handler ? handler({static_cast<const uint8_t*>(in), in_size}) : std::nullopt;
  if (!answer || answer->size() > out_size) return FALSE;
  std::memcpy(out, answer->data(), answer->size());
  *returned = answer->size();
  return TRUE;
}
