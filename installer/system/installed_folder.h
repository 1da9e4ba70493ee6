// Where the registry says that a product is installed. Any thread.
#pragma once

#include <optional>
#include <string>

#include "common/win32.h"

// The text of a string value, with its environment variables expanded when its type asks for that. Nothing when the
// value is missing, empty, too long or of another type.
std::optional<std::wstring> ReadInstalledFolder(HKEY root, const std::wstring& key, const std::wstring& value);

// The folder that "App Paths" gives for the name of an executable.
std::optional<std::wstring> ReadAppPath(const std::wstring& executable);
