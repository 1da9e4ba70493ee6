// Names for temporary files. Each function gives an empty name when the system has none to give. Any thread.
#pragma once

#include <string>

// The system's name for this prefix and number, in the user's temporary folder. A file of that name is deleted.
std::wstring NumberedTempName(const wchar_t* prefix, unsigned number);

// A fresh name of the system's in `folder` with `suffix` appended, which no file has. Nothing is left on disk.
std::wstring UnusedTempName(const std::wstring& folder, const wchar_t* prefix, const wchar_t* suffix);
