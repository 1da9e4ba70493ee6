#include "common/files.h"

namespace {

constexpr wchar_t kSeparators[] = L"\\/";

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

UniqueFile OpenForReading(const std::wstring& path, DWORD share) {
  return UniqueFile{CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)};
}

std::optional<uint64_t> FileSize(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return std::nullopt;
  return size.QuadPart;
}

bool ReadAt(HANDLE file, uint64_t offset, std::span<uint8_t> out) {
  if (out.empty()) return true;
  OVERLAPPED position = At(offset);
  DWORD count = 0;
  if (!ReadFile(file, out.data(), out.size(), &count, &position)) return false;
  return count == out.size() || Fail(ERROR_HANDLE_EOF);
}

bool WriteAt(HANDLE file, uint64_t offset, ByteSpan data) {
  if (data.empty()) return true;
  OVERLAPPED position = At(offset);
  DWORD count = 0;
  if (!WriteFile(file, data.data(), data.size(), &count, &position)) return false;
  return count == data.size() || Fail(ERROR_DISK_FULL);
}

bool ResizeFile(HANDLE file, uint64_t size) {
  const LARGE_INTEGER end{.QuadPart = static_cast<LONGLONG>(size)};
  return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

std::optional<Bytes> ReadWholeFile(const std::wstring& path, size_t max_size) {
  const UniqueFile file = OpenForReading(path);
  const auto size = file ? FileSize(file.Get()) : std::nullopt;
  if (!size) return std::nullopt;
  if (*size > max_size) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return std::nullopt;
  }
  Bytes data(static_cast<size_t>(*size));
  if (!ReadAt(file.Get(), 0, data)) return std::nullopt;
  return data;
}

bool WriteWholeFile(const std::wstring& path, ByteSpan data) {
  const UniqueFile file{
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  return file && WriteAt(file.Get(), 0, data);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(std::size(path), path);
  return {path, length < std::size(path) ? length : 0};
}

std::wstring ModulePath(HMODULE module) {
  for (std::wstring path(MAX_PATH, L'\0');; path.resize(path.size() * 2)) {
    const DWORD length = GetModuleFileNameW(module, path.data(), path.size());
    if (length < path.size()) return path.substr(0, length);
  }
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  if (folder.empty()) return std::wstring{name};
  std::wstring path{folder.substr(0, folder.find_last_not_of(kSeparators) + 1)};
  path += L'\\';
  path += name.substr(std::min(name.find_first_not_of(kSeparators), name.size()));
  return path;
}

std::wstring FolderOf(std::wstring_view path) {
  const size_t separator = path.find_last_of(kSeparators);
  return std::wstring{path.substr(0, separator == path.npos ? 0 : separator)};
}

std::wstring FileNameOf(std::wstring_view path) {
  return std::wstring{path.substr(path.find_last_of(kSeparators) + 1)};
}
