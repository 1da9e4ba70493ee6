// The two hashes by which setup.ini can name a package, as upper-case hexadecimal digits. Each is missing for a file
// that cannot be read. Any thread.
#pragma once

#include <optional>
#include <string>

// The SHA-1 of the SHA-1 digests of the file's pieces. An empty file has none, and neither has one of 4 GB or more.
std::optional<std::wstring> PackageFileId(const std::wstring& path);

std::optional<std::wstring> PackageMd5(const std::wstring& path);
