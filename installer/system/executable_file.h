// What the installer wants to know about an executable file. Any thread.
#pragma once

#include <optional>
#include <string>

// True for a PE image with at least one section.
bool IsPeFile(const std::wstring& path);

// True when the file carries the maker's signature, expired or not.
bool VerifyFileSignature(const std::wstring& path);

// "1.2.3.4", from the fixed part of the version record.
std::optional<std::wstring> GetFileVersionText(const std::wstring& path);
// The same of the running executable; empty when it has no version record.
std::wstring GetModuleVersionText();
