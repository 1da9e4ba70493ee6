// Names for temporary files. Each function gives an empty name when the system has none to give. Any thread.
#pragma once

#include <string>

#include "common/unique_handle.h"

// The system's name for this prefix and number, in the user's temporary folder. A file of that name is deleted.
std::wstring NumberedTempName(const wchar_t* prefix, unsigned number);

// A fresh name of the system's in `folder` with `suffix` appended, which no file has. Nothing is left on disk.
std::wstring UnusedTempName(const std::wstring& folder, const wchar_t* prefix, const wchar_t* suffix);

// The 8.3 form of an existing path; empty when the system gives none.
std::wstring ShortPathOf(const std::wstring& path);

// A new folder in `parent` that only Administrators and SYSTEM may write to, so that nobody can put a library beside
// a program that is started from it. Empty when none could be made.
std::wstring MakeAdminOnlyFolder(const std::wstring& parent);
// The security descriptor that it gives the folder: full control for Administrators and SYSTEM, nothing inherited.
UniqueLocal AdminOnlyDescriptor();
