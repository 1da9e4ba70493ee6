// Tests for names that come from setup.ini or its cabinet, which anybody on the way to the server can write.
#pragma once

#include <string_view>

// One name, with no folder, drive, stream or wildcard in it, that Windows takes neither for a device nor for "..".
bool IsPlainFileName(std::wstring_view name);

// A relative path that leads to something in its base folder, or to that folder itself.
bool StaysInsideFolder(std::wstring_view path);
