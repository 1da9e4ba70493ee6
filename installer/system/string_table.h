// The texts of the executable's string table; their ids are in resources/resource.h. Any thread.
#pragma once

#include <string>

#include "resources/resource.h"

// The whole entry, however long; empty when there is none.
std::wstring ResourceString(unsigned id);
