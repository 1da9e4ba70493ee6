// The Windows headers in the order they need. Include this before any other system header of Windows.
#pragma once

#include <winsock2.h>

#include <windows.h>

// Looks up an export, giving null when the module or the export is missing.
template <typename Function>
Function* FindExport(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}
