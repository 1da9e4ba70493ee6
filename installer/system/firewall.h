// Lists the installer with the Windows Firewall while it runs, so that peers reach the engine without a prompt. The
// calling thread must have initialised COM.
#pragma once

#include <string>

// True when the path is listed afterwards: enabled, for every address and IP version.
bool AddFirewallException(const std::wstring& path, const std::wstring& name);
bool RemoveFirewallException(const std::wstring& path, const std::wstring& name);

bool AddSelfFirewallException();
bool RemoveSelfFirewallException();
