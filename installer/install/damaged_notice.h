// Tells the user that a file is not the maker's own, and offers the latest setup. UI thread only.
#pragma once

#include <string>
#include <string_view>

std::wstring GetSuiteDisplayName();

// What the notice opens on "Yes". False for an address of 200 characters or more.
bool SetLatestSetupUrl(std::wstring_view address);
// Whether that address still is the built-in one of the release setup.
bool IsReleaseSetupUrl();
// Asks the installed suite; true also when it cannot be asked.
bool IsBetaSuiteInstalled();

// Returns the message box's answer; with `then_exit` it ends the process with code 0 instead.
int ShowDamagedPackageNotice(const std::wstring& path, const std::wstring& suite_name, bool then_exit);
