// Dealings with the shell and the user's browser. UI thread only.
#pragma once

#include <string>

#include "common/win32.h"

// True when the address was handed to the shell or, failing that, to a new Internet Explorer window.
bool OpenUrlInBrowser(const std::wstring& address);

// MessageBoxW with a text from the string table; no box, and 0, when the text cannot be loaded.
int MessageBoxFromResource(HWND owner, UINT text_id, const std::wstring& caption, UINT type);
