// The manager's settings and credentials.
#include "engine/http/proxy/proxy_mgr.h"

#include "common/text.h"
#include "engine/core/log/engine_log.h"
#include "engine/http/proxy/auth_dialog.h"

namespace {

constexpr wchar_t kModeValue[] = L"proxytype";
constexpr wchar_t kCustomKindValue[] = L"customproxytype";
constexpr wchar_t kCustomHttpValue[] = L"customhttp";
constexpr wchar_t kCustomSocksValue[] = L"customsocks";
constexpr wchar_t kIeCredentialsValue[] = L"ieproxy";

enum class ProxyMode : uint32_t { None = 0, InternetExplorer = 1, Custom = 2 };
constexpr uint32_t kCustomKindHttp = 0;
constexpr uint32_t kCustomKindSocks = 2;

constexpr uint32_t kCheckIntervalMs = 60000;
// A record with a long password does not fit the usual limit.
constexpr size_t kLongestRecordBytes = 8192;

std::wstring ReadRecord(const CRegistryKey& key, const std::wstring& name) {
  return key.QueryString(name, kLongestRecordBytes).value_or(L"");
}

ProxyMode OpenSettings(CRegistryKey& key) {
  if (!key.Open(HKEY_LOCAL_MACHINE, kEngineRegistryKey)) return ProxyMode::None;
  if (const std::optional<uint32_t> mode = key.QueryDword(kModeValue)) return ProxyMode{*mode};
  key.SetDword(kModeValue, static_cast<uint32_t>(ProxyMode::InternetExplorer));
  return ProxyMode::InternetExplorer;
}

void SaveProxy(ProxyType type, const ProxyRecord& proxy) {
  CRegistryKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kEngineRegistryKey)) return;
  const std::wstring record = FormatProxyRecord(proxy, type != ProxyType::CustomSocks);
  if (type == ProxyType::CustomHttp) key.SetString(kCustomHttpValue, record);
  if (type == ProxyType::CustomSocks) key.SetString(kCustomSocksValue, record);
  if (type == ProxyType::IeHttp || type == ProxyType::IeSocks) key.SetString(kIeCredentialsValue, record);
  if (type == ProxyType::Pac) key.SetString(CredentialName(proxy.host, proxy.port), record);
}

}  // namespace

CProxyMgr& CProxyMgr::Instance() {
  // Never destroyed: a process may exit while the dialog or a download still runs.
  static CProxyMgr& manager = *new CProxyMgr;
  return manager;
}

CProxyMgr::CProxyMgr() = default;
CProxyMgr::~CProxyMgr() { Uninit(); }

void CProxyMgr::Init() {
  const std::lock_guard lock{mutex_};
  if (!stop_event_) stop_event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel_event_) cancel_event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ResetEvent(stop_event_.Get());
  stopped_ = false;
}

// The events stay open, since a proxy test on another thread may still be waiting for one.
void CProxyMgr::Uninit() {
  std::unique_lock lock{mutex_};
  stopped_ = true;
  std::unique_ptr<AuthDialog> dialog = std::move(dialog_);
  const UniqueHandle pac_thread = std::move(pac_thread_);
  lock.unlock();

  dialog.reset();
  CancelCheckProxy();
  if (stop_event_) SetEvent(stop_event_.Get());
  if (pac_thread) WaitForSingleObject(pac_thread.Get(), INFINITE);
}

void CProxyMgr::LoadSetting() {
  CRegistryKey key;
  const ProxyMode mode = OpenSettings(key);
  if (mode == ProxyMode::InternetExplorer) {
    ApplyIESetting(P2SP_DetectIEProxySetting(), ReadRecord(key, kIeCredentialsValue));
  } else if (mode == ProxyMode::Custom) {
    ApplyCustomSetting(key);
  } else {
    const std::lock_guard lock{mutex_};
    type_ = ProxyType::None;
  }
  last_check_tick_ = GetTickCount();
}

void CProxyMgr::CheckIESetting(uint32_t now) {
  if (now - last_check_tick_ <= kCheckIntervalMs) return;
  last_check_tick_ = now;
  CRegistryKey key;
  if (OpenSettings(key) != ProxyMode::InternetExplorer) return;
  IeProxySettings settings = P2SP_DetectIEProxySetting();
  if (settings != ie_settings_) ApplyIESetting(std::move(settings), ReadRecord(key, kIeCredentialsValue));
}

void CProxyMgr::ApplyIESetting(IeProxySettings settings, const std::wstring& stored_record) {
  ie_settings_ = std::move(settings);
  ApplyIEProxy(stored_record);

  const std::wstring& url = ie_settings_.auto_config_url;
  const bool is_download = FindNoCase(url, L"http://") != url.npos;
  if (!url.empty() && !is_download) LoadPacFile(url);
  if (is_download || ie_settings_.auto_detect) StartPacDownload(url, ie_settings_.auto_detect);
}

void CProxyMgr::ApplyIEProxy(const std::wstring& stored_record) {
  const std::optional<ProxyAddress> address = ParseIeProxy(ie_settings_.proxy);
  const std::lock_guard lock{mutex_};
  if (!address) {
    // A script stays in force until the next one has arrived; a fixed proxy that is gone does not.
    const bool expects_script = ie_settings_.auto_detect || !ie_settings_.auto_config_url.empty();
    if (type_ != ProxyType::Pac || !expects_script) type_ = ProxyType::None;
    return;
  }
  type_ = address->type;
  current_.host = address->host;
  current_.port = address->port;

  std::optional<StoredProxy> stored = ParseProxyRecord(stored_record);
  if (!stored || stored->proxy.host != address->host || stored->proxy.port != address->port) return;
  if (stored->proxy.user.empty()) stored->proxy.user = current_.user;
  if (stored->has_credentials) UseCredentials(stored->proxy);
}

void CProxyMgr::ApplyCustomSetting(const CRegistryKey& key) {
  const std::optional<uint32_t> kind = key.QueryDword(kCustomKindValue);
  const std::lock_guard lock{mutex_};
  if (kind == kCustomKindHttp && ApplyProxyRecord(ReadRecord(key, kCustomHttpValue))) {
    type_ = ProxyType::CustomHttp;
  } else if (kind == kCustomKindSocks && ApplyProxyRecord(ReadRecord(key, kCustomSocksValue))) {
    type_ = ProxyType::CustomSocks;
  } else {
    type_ = ProxyType::None;
  }
}

bool CProxyMgr::ApplyProxyRecord(const std::wstring& text) {
  const std::optional<StoredProxy> stored = ParseProxyRecord(text);
  if (!stored) return false;
  current_.host = stored->proxy.host;
  current_.port = stored->proxy.port;
  if (stored->has_credentials) UseCredentials(stored->proxy);
  return true;
}

void CProxyMgr::UseCredentials(const ProxyRecord& source) {
  current_.user = source.user;
  current_.password = source.password;
  current_.auth_type = source.auth_type;
  may_store_credentials_ = true;
}

void CProxyMgr::UseCredentials(const ProxyCredential& source) {
  UseCredentials(ProxyOf(source));
  may_store_credentials_ = source.remember;
}

std::optional<ProxyRecord> CProxyMgr::GetProxyAddrW(const std::wstring& url, const std::wstring& host) {
  std::unique_lock lock{mutex_};
  if (type_ == ProxyType::None) return std::nullopt;
  if (type_ != ProxyType::Pac) {
    ProxyRecord proxy = current_;
    proxy.kind = KindOf(type_);
    return proxy;
  }
  const std::shared_ptr<const std::string> script = pac_script_;
  lock.unlock();
  return script ? AskPacScript(*script, url, host) : std::nullopt;
}

ProxyType CProxyMgr::GetProxyType() const {
  const std::lock_guard lock{mutex_};
  return type_;
}

ProxyAuthType CProxyMgr::GetAuthType() const {
  const std::lock_guard lock{mutex_};
  return current_.auth_type;
}

void CProxyMgr::LoadCredential(ProxyType type, const std::wstring& host, uint16_t port) {
  const std::wstring name = CredentialName(host, port);
  if (const auto known = credentials_.find(name); known != credentials_.end()) {
    return UseCredentials(known->second);
  }
  // A script may name any host as its proxy: the password that another proxy was given is not for it.
  current_.user.clear();
  current_.password.clear();
  CRegistryKey key;
  const bool remembered = key.Open(HKEY_LOCAL_MACHINE, kEngineRegistryKey) && ApplyProxyRecord(ReadRecord(key, name));
  current_.host = host;
  current_.port = port;
  ProxyCredential& credential = credentials_[name] = MakeProxyCredential(type, current_);
  credential.remember = remembered;
}

bool CProxyMgr::NotifyWinPop(uint32_t task_id, const ProxyRecord& refused, HWND owner) {
  EngineLog().Info(L"[CProxyMgr::NotifyWinPop] task:%d, host:%s, user:%s", task_id, refused.host, refused.user);
  std::unique_lock lock{mutex_};
  if (task_id == 0 || refused.host.empty() || stopped_) return false;

  ProxyType type = type_;
  const bool by_script = type_ == ProxyType::Pac;
  if (const auto known = credentials_.find(CredentialName(refused.host, refused.port));
      by_script && known != credentials_.end()) {
    UseCredentials(known->second);
    type = known->second.proxy_type;
  }
  ProxyRecord offer = refused;
  offer.user = current_.user;
  offer.password = current_.password;
  const ProxyCredential credential = MakeProxyCredential(type, offer);

  if (offer.user != refused.user || offer.password != refused.password) {
    lock.unlock();
    return PostProxyCredential(credential);
  }
  if (dialog_) return true;
  // The credentials of a script's proxy are looked up under its own name, so that is where they must be stored.
  dialog_ = AuthDialog::Open(credential, owner, [by_script](ProxyCredential answer) {
    if (by_script) answer.proxy_type = ProxyType::Pac;
    SaveSetting(answer);
  });
  return dialog_ != nullptr;
}

bool CProxyMgr::ApplyCredential(const ProxyCredential& credential) {
  std::unique_ptr<AuthDialog> answered;
  const std::lock_guard lock{mutex_};
  if (dialog_ && dialog_->IsAnswered()) {
    answered = std::move(dialog_);
    if (!credential.cancelled) UpdateCredential(credential);
  }
  return credential.cancelled == 1;
}

void CProxyMgr::UpdateCredential(const ProxyCredential& credential) {
  const ProxyRecord proxy = ProxyOf(credential);
  if (type_ == ProxyType::Pac) {
    credentials_[CredentialName(proxy.host, proxy.port)] = credential;
  } else if (proxy.host != current_.host || proxy.port != current_.port) {
    // The settings have changed while the dialog was open.
    return;
  }
  UseCredentials(credential);
}

void CProxyMgr::SetAuthType(const std::wstring& host, uint16_t port, ProxyAuthType auth_type) {
  if (auth_type == ProxyAuthType::Unsupported) return;
  const std::lock_guard lock{mutex_};
  if (type_ != ProxyType::Pac) {
    if (std::exchange(current_.auth_type, auth_type) != auth_type && may_store_credentials_) SaveProxy(type_, current_);
    return;
  }
  const auto known = credentials_.find(CredentialName(host, port));
  if (known == credentials_.end() || std::exchange(known->second.auth_type, auth_type) == auth_type) return;
  if (known->second.remember) SaveProxy(ProxyType::Pac, ProxyOf(known->second));
}

void CProxyMgr::SaveSetting(const ProxyCredential& credential) {
  SaveProxy(credential.proxy_type, ProxyOf(credential));
}
