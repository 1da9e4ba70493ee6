// A look at the other programs that run on this machine. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/win32.h"

struct RunningProcess {
  DWORD id;
  std::wstring executable_name;
};

std::vector<RunningProcess> ListProcesses();

// The files of a process's modules, its executable first. Nothing when the process cannot be opened.
std::optional<std::vector<std::wstring>> ListProcessModules(DWORD process_id);
