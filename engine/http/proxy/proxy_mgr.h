// Knows which proxy serves a URL, and with which credentials: from the Internet Explorer settings, an
// auto-configuration script or the engine's own registry values.
//
// Settings and credentials change on the task thread, and the script arrives from its download thread. Any thread may
// ask for a proxy or run the proxy test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/unique_handle.h"
#include "engine/core/engine_records.h"
#include "engine/http/proxy/proxy_settings.h"
#include "engine/http/proxy/proxy_types.h"

class AuthDialog;

enum class ProxyTestResult : int32_t {
  Success = 0,
  Failed = 1,
  AuthFailed = 2,
  TryNextScheme = 3,  // only between the attempts of one test
};

class CProxyMgr {
 public:
  static CProxyMgr& Instance();

  CProxyMgr();
  ~CProxyMgr();

  void Init();
  // Closes the dialog and ends the script's download, so it must come while the network thread still runs.
  void Uninit();

  void LoadSetting();
  // Looks for changed Internet Explorer settings, at most once a minute.
  void CheckIESetting(uint32_t now = GetTickCount());

  // Nothing when the URL is to be fetched directly.
  std::optional<ProxyRecord> GetProxyAddrW(const std::wstring& url, const std::wstring& host);
  ProxyType GetProxyType() const;
  ProxyAuthType GetAuthType() const;

  // The proxy has refused these credentials. Unless the result is false, a HttpMsgProxyAuth will follow: at once when
  // other credentials are known, else when the user has answered the dialog.
  bool NotifyWinPop(uint32_t task_id, const ProxyRecord& refused, HWND owner);
  // Takes the record of a HttpMsgProxyAuth (see ReadProxyCredential). True when the user has cancelled.
  bool ApplyCredential(const ProxyCredential& credential);
  // ProxyAuthType::Unsupported is not stored.
  void SetAuthType(const std::wstring& host, uint16_t port, ProxyAuthType auth_type);
  static void SaveSetting(const ProxyCredential& credential);

  void StartPacDownload(const std::wstring& url, bool auto_detect);
  bool LoadPacFile(const std::wstring& url);
  bool DownloadPac(const std::wstring& url);
  void SetPacScript(std::string script);

  // Blocks while it fetches the URL through the proxy. One test at a time.
  ProxyTestResult CheckProxy(const ProxyTestRecord& record, const std::wstring& url, uint32_t budget_ms,
                             ProxyTestAnswer* answer);
  // One attempt. It takes its time from the budget and, for TryNextScheme, changes the proxy's scheme.
  ProxyTestResult TestProxy(ProxyRecord& proxy, const std::wstring& url, uint32_t& budget_ms,
                            std::string_view next_scheme);
  void CancelCheckProxy();

 private:
  void ApplyIESetting(IeProxySettings settings, const std::wstring& stored_record);
  void ApplyIEProxy(const std::wstring& stored_record);
  void ApplyCustomSetting(const CRegistryKey& key);
  void PacDownloadThread(const std::wstring& url, bool auto_detect);
  std::optional<ProxyRecord> AskPacScript(const std::string& script, const std::wstring& url, const std::wstring& host);

  // These expect the lock to be held.
  bool ApplyProxyRecord(const std::wstring& text);
  void UseCredentials(const ProxyRecord& source);
  void UseCredentials(const ProxyCredential& source);
  void LoadCredential(ProxyType type, const std::wstring& host, uint16_t port);
  void UpdateCredential(const ProxyCredential& credential);

  UniqueHandle stop_event_;
  UniqueHandle cancel_event_;
  UniqueHandle test_event_;

  // Task thread only.
  IeProxySettings ie_settings_;
  uint32_t last_check_tick_ = 0;

  mutable std::mutex mutex_;
  bool stopped_ = false;
  ProxyType type_ = ProxyType::None;
  ProxyRecord current_{.auth_type = ProxyAuthType::Basic};
  // Not after the user has typed them in and asked that they be forgotten.
  bool may_store_credentials_ = true;
  std::wstring pac_url_;
  std::shared_ptr<const std::string> pac_script_;
  UniqueHandle pac_thread_;
  using CredentialMap = std::map<std::wstring, ProxyCredential>;
  CredentialMap credentials_;
  std::unique_ptr<AuthDialog> dialog_;
};
