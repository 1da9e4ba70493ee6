#include "engine/core/config/engine_config.h"

#include "common/files.h"
#include "common/text.h"
#include "deployment.h"
#include "engine/core/config/registry_key.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/random.h"

namespace {

constexpr uint32_t kMaxPolicySets = 4;
constexpr size_t kMaxZoneLength = 1022;
constexpr size_t kMinVersionBuffer = 96;
constexpr DWORD kMaxVersionBlock = 8192;

// One section of livep.dat. A missing file or key gives the default.
class Section {
 public:
  explicit Section(std::wstring name) : name_(std::move(name)) {}

  uint32_t Number(const wchar_t* key, uint32_t default_value) const {
    return GetPrivateProfileIntW(name_.c_str(), key, default_value, path_.c_str());
  }
  std::wstring Zone(const wchar_t* key) const {
    wchar_t text[kMaxZoneLength + 1] = {};
    GetPrivateProfileStringW(name_.c_str(), key, L"", text, std::size(text), path_.c_str());
    return ToUpper(FieldText(text));
  }

 private:
  std::wstring name_;
  std::wstring path_ = EnginePaths.module_directory + L"\\livep.dat";
};

PolicySet ReadPolicySet(uint32_t number) {
  const Section section{Format(L"PolicyControl%d", number)};
  PolicySet set;
  for (size_t i = 0; i < kPolicyCount; ++i) {
    const PolicyDescriptor& policy = PolicyTable[i];
    const uint32_t value = section.Number(policy.key, policy.default_value);
    set[i] = std::clamp(value, policy.minimum, policy.maximum) << policy.shift;
  }
  return set;
}

void ReadLimitControl() {
  const Section section{L"LimitControl"};
  const uint32_t hidden_address = section.Number(L"nvalue", 0);
  EngineSettings.dns_proxy_ip = hidden_address ? htonl(~hidden_address) : inet_addr(deployment::kDnsProxyIp);
  EngineLog().Info(L"[CTaskMgr] DNS proxy: %s", IpToText(EngineSettings.dns_proxy_ip));
  EngineSettings.track_file = section.Number(L"TrackFile", 0) != 0;
  EngineSettings.peer_log = section.Number(L"PeerLog", 0) != 0;

  // The file may offer several sets, so that the statistics can compare them across machines.
  const uint32_t set_count = std::min(section.Number(L"PolicyNumber", 1), kMaxPolicySets);
  ActivePolicy.Assign(set_count ? ReadPolicySet(PickPolicy(set_count) + 1) : DefaultPolicy());
  EngineSettings.track_sampling = std::max(ActivePolicy[Policy::PROBABILITY2], 1);
}

void ReadDomainControl() {
  const Section section{L"DomainControl"};
  EngineSettings.cool_time = section.Number(L"CoolTime", 0);
  EngineSettings.cool_quota = section.Number(L"CoolQuota", 1);
  EngineSettings.cool_zone.Set(section.Zone(L"CoolZone"));
  EngineSettings.hot_zone.Set(section.Zone(L"HotZone"));
  EngineSettings.backup_zone_delay = section.Number(L"BackupZoneDelay", 5);
  EngineSettings.backup_zone.Set(section.Zone(L"BackupZone"));
  EngineSettings.backup_zone_speed = section.Number(L"BackupZoneSpeed", 50);
}

void ReadNetwork() {
  const Section section{L"Network"};
  EngineSettings.tracker_agent_time_ms = section.Number(L"TrackerAgentTime", 128) * 1000;
  EngineSettings.tcp_port = section.Number(L"TcpPort", 8090);
  EngineSettings.upnp = section.Number(L"UPnP", 0) != 0;
  EngineSettings.sd_delay = section.Number(L"SdDelay", 0);
  EngineSettings.sd_delay_v3 = section.Number(L"SdDelayV3", 30);
}

}  // namespace

void PrepareEngineEnvironment(HMODULE module) {
  EnginePaths.temp_directory = TempFolder();
  const std::wstring folder = FolderOf(ModulePath(module));
  EnginePaths.module_directory = folder.empty() ? L"." : folder;

  EngineLog().Open(EngineLogPath(EnginePaths.module_directory, ModulePath()));
  if (const LogLevel level{ReadLogLevel()}; level <= LogLevel::Error) EngineLog().SetMinLevel(level);
  EngineLog().Enable();

  wchar_t version[2048];
  EnginePaths.version_text = GetModuleFileVersion(L"NuvP2SP.dll", version) ? version : L"";
}

void UpdateEngineConfig() {
  EngineLog().Info(L"[CTaskMgr::__update_config] update livep.dat");
  ReadLimitControl();
  ReadDomainControl();
  ReadNetwork();
}

uint32_t ReadLogLevel() {
  CRegistryKey key;
  key.Open(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
  return key.QueryDword(L"LogLevel").value_or(static_cast<uint32_t>(LogLevel::Warn));
}

bool GetModuleFileVersion(const std::wstring& file_name, std::span<wchar_t> buffer) {
  if (buffer.size() < kMinVersionBuffer) return false;
  const std::wstring path = Format(L"%s\\%s", EnginePaths.module_directory, file_name);
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0 || size > kMaxVersionBlock) return false;
  Bytes block(kMaxVersionBlock);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof(*info)) {
    return false;
  }
  CopyText(buffer, Format(L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                          HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)));
  return true;
}
