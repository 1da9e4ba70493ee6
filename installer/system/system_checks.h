// Questions about the machine: which Windows it runs and how much room its drives have. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

bool Is64BitOs();
bool IsOsMajorVersion5();
bool IsOsNt();

// "C:", or empty for a path without a drive.
std::wstring GetDriveText(const std::wstring& path);
// The bytes that this user may still write to the drive of the path.
std::optional<uint64_t> GetDiskFreeBytes(const std::wstring& path);
// False also when the drive cannot be asked.
bool HasMoreFreeSpaceThan(const std::wstring& path, uint64_t amount);

// The folder of a CSIDL_ value; empty when the system has none.
std::wstring GetSpecialFolder(int csidl);
