#include "installer/system/firewall.h"

#include "common/com.h"
#include "common/files.h"
#include "installer/system/string_table.h"

#include <netfw.h>

namespace {

template <typename Interface>
ComPtr<Interface> CreateObject(const wchar_t* program_id) {
  CLSID class_id;
  ComPtr<Interface> object;
  if (FAILED(CLSIDFromProgID(program_id, &class_id)) ||
      FAILED(CoCreateInstance(class_id, nullptr, CLSCTX_ALL, __uuidof(Interface), object.PutVoid()))) {
    return {};
  }
  return object;
}

ComPtr<INetFwAuthorizedApplications> OpenApplicationList() {
  const auto manager = CreateObject<INetFwMgr>(L"HNetCfg.FwMgr");
  ComPtr<INetFwPolicy> policy;
  if (!manager || FAILED(manager->get_LocalPolicy(policy.Put())) || !policy) return {};
  ComPtr<INetFwProfile> profile;
  if (FAILED(policy->get_CurrentProfile(profile.Put())) || !profile) return {};
  ComPtr<INetFwAuthorizedApplications> list;
  if (FAILED(profile->get_AuthorizedApplications(list.Put()))) return {};
  return list;
}

ComPtr<INetFwAuthorizedApplication> MakeEntry(const std::wstring& path, const std::wstring& name) {
  auto entry = CreateObject<INetFwAuthorizedApplication>(L"HNetCfg.FwAuthorizedApplication");
  if (entry) {
    entry->put_Name(MakeBstr(name).Get());
    entry->put_Scope(NET_FW_SCOPE_ALL);
    entry->put_IpVersion(NET_FW_IP_VERSION_ANY);
    entry->put_Enabled(VARIANT_TRUE);
    entry->put_ProcessImageFileName(MakeBstr(path).Get());
  }
  return entry;
}

bool IsListedAsWanted(INetFwAuthorizedApplications& list, const std::wstring& path) {
  ComPtr<INetFwAuthorizedApplication> entry;
  if (FAILED(list.Item(MakeBstr(path).Get(), entry.Put())) || !entry) return false;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_SCOPE scope = NET_FW_SCOPE_MAX;
  NET_FW_IP_VERSION version = NET_FW_IP_VERSION_MAX;
  return SUCCEEDED(entry->get_Enabled(&enabled)) && enabled == VARIANT_TRUE && SUCCEEDED(entry->get_Scope(&scope)) &&
         scope == NET_FW_SCOPE_ALL && SUCCEEDED(entry->get_IpVersion(&version)) && version == NET_FW_IP_VERSION_ANY;
}

}  // namespace

bool AddFirewallException(const std::wstring& path, const std::wstring& name) {
  const auto list = OpenApplicationList();
  if (!list) return false;
  if (IsListedAsWanted(*list.Get(), path)) return true;
  const auto entry = MakeEntry(path, name);
  return entry && SUCCEEDED(list->Add(entry.Get()));
}

bool RemoveFirewallException(const std::wstring& path, const std::wstring& name) {
  const auto list = OpenApplicationList();
  return list && MakeEntry(path, name) && SUCCEEDED(list->Remove(MakeBstr(path).Get()));
}

bool AddSelfFirewallException() { return AddFirewallException(ModulePath(), ResourceString(IDS_BRAND)); }

bool RemoveSelfFirewallException() { return RemoveFirewallException(ModulePath(), ResourceString(IDS_BRAND)); }
