// Unpacking a cabinet into a folder, and clearing that folder away. Any thread.
#pragma once

#include <string>

// Fails for a cabinet that spans several files, and for one with an entry that would land outside the folder.
bool ExtractCabinet(const std::wstring& cabinet, const std::wstring& folder);

// Creates the folder with its missing parents.
bool EnsureDirectory(const std::wstring& path);

// A link is removed, and what it leads to is left alone.
void DeleteDirectoryTree(const std::wstring& folder);
