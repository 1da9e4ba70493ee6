// Files and paths. After a failure GetLastError tells why; a short read or write is a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/unique_handle.h"

UniqueFile OpenForReading(const std::wstring& path, DWORD share = FILE_SHARE_READ);
std::optional<uint64_t> FileSize(HANDLE file);
bool ReadAt(HANDLE file, uint64_t offset, std::span<uint8_t> out);
bool WriteAt(HANDLE file, uint64_t offset, ByteSpan data);
// Cuts or extends the file.
bool ResizeFile(HANDLE file, uint64_t size);

// Fails with ERROR_FILE_TOO_LARGE when the file has more than `max_size` bytes.
std::optional<Bytes> ReadWholeFile(const std::wstring& path, size_t max_size);
bool WriteWholeFile(const std::wstring& path, ByteSpan data);

bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);

// The user's temporary folder, with its closing backslash.
std::wstring TempFolder();
// The file of a loaded module; by default that of the executable.
std::wstring ModulePath(HMODULE module = nullptr);

// Puts exactly one backslash between the two.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);
// What stands before and after the last separator.
std::wstring FolderOf(std::wstring_view path);
std::wstring FileNameOf(std::wstring_view path);
