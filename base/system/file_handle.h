#pragma once

// A Win32 HANDLE, for the headers that must do without Windows' own. Whoever takes one never closes it.
using KwFileHandle = void*;
