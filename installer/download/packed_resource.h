// Files that travel LZARI-packed in the executable's resources.
#pragma once

#include <string>

inline constexpr int kDownloadLibraryId = 228;
inline constexpr wchar_t kDownloadLibraryType[] = L"HttpDownLib";

// Replaces the file at `path` with the unpacked resource. A failure leaves no partly written file.
bool UnpackResourceToFile(int id, const wchar_t* type, const std::wstring& path);
