// Another module of the same process, with its own copy of the base library.
#include "base/dev/include/KwTL.h"

extern "C" __declspec(dllexport) void RecordError(int code) { KwSetAppError(KW_HERE, code, L"from the DLL"); }
