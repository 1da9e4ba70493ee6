// How the manager obtains an auto-configuration script, and asks it.
#include "engine/http/proxy/proxy_mgr.h"

#include "common/encoding.h"
#include "common/files.h"
#include "common/text.h"
#include "common/thread.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/http/http_connection.h"
#include "engine/http/http_status.h"
#include "engine/http/proxy/pac_script.h"

namespace {

constexpr std::wstring_view kFileScheme = L"file://";
constexpr size_t kLargestPacFile = 16 << 20;
constexpr DWORD kDownloadPollMs = 100;

}  // namespace

void CProxyMgr::StartPacDownload(const std::wstring& url, bool auto_detect) {
  const std::lock_guard lock{mutex_};
  if (stopped_ || (pac_thread_ && WaitForSingleObject(pac_thread_.Get(), 0) == WAIT_TIMEOUT)) return;
  pac_url_ = url;
  pac_thread_ = StartThread([this, url, auto_detect] { PacDownloadThread(url, auto_detect); });
}

void CProxyMgr::PacDownloadThread(const std::wstring& url, bool auto_detect) {
  if (auto_detect && DownloadPac(GetWpadUrl())) return;
  if (!url.empty()) DownloadPac(url);
}

bool CProxyMgr::DownloadPac(const std::wstring& url) {
  HttpConnection connection;
  // A server that never answers would hold this thread, and with it every later fetch.
  connection.SetTimeout(ActivePolicy[Policy::HTTPTIMEOUT] * 1000, 0, ActivePolicy[Policy::TASKTIMEOUT] * 1000);
  if (!connection.Init(url, 0, 0, 0) || !connection.AsyncConnect() ||
      !connection.StartRequest(0, 0, HttpBodyMode::InMemory)) {
    return false;
  }
  while (!connection.IsBodyComplete() && connection.GetState() != HttpConnectionState::Closed) {
    if (WaitForSingleObject(stop_event_.Get(), kDownloadPollMs) != WAIT_TIMEOUT) return false;
  }
  connection.Close();

  if (!connection.IsBodyComplete() || !IsSuccessStatus(connection.GetStatusCode())) return false;
  const Bytes script = connection.ReadBody(SIZE_MAX);
  if (script.empty()) return false;
  SetPacScript(std::string{AsText(script)});
  return true;
}

bool CProxyMgr::LoadPacFile(const std::wstring& url) {
  const size_t scheme = FindNoCase(url, kFileScheme);
  std::optional<Bytes> script;
  if (scheme != url.npos) {
    std::wstring path = url.substr(scheme + kFileScheme.size());
    // "file:///C:/proxy.pac" is the usual way to write a local path.
    if (path.starts_with(L'/') && path.find(L':') == 2) path.erase(0, 1);
    script = ReadWholeFile(path, kLargestPacFile);
  }
  {
    const std::lock_guard lock{mutex_};
    pac_url_ = url;
    if (!script) pac_script_.reset();
  }
  if (script) SetPacScript(std::string{AsText(*script)});
  return script.has_value();
}

void CProxyMgr::SetPacScript(std::string script) {
  const std::lock_guard lock{mutex_};
  pac_script_ = std::make_shared<const std::string>(std::move(script));
  type_ = ProxyType::Pac;
  EngineLog().Info(L"[CProxyMgr::SetPacScript] %u bytes", pac_script_->size());
}

std::optional<ProxyRecord> CProxyMgr::AskPacScript(const std::string& script, const std::wstring& url,
                                                   const std::wstring& host) {
  // Scripts expect the name without a port.
  const std::optional<std::wstring> result = P2SP_FindProxyForURL(script, url, host.substr(0, host.find(L':')));
  const std::lock_guard lock{mutex_};
  if (!result) {
    EngineLog().Error(L"[CProxyMgr::GetProxyAddrW] P2SP_FindProxyForURL fail");
    if (type_ == ProxyType::Pac) type_ = ProxyType::None;
    return std::nullopt;
  }
  // The settings may have changed while the script ran.
  const std::optional<ProxyAddress> address = ParsePacResult(*result);
  if (!address || type_ != ProxyType::Pac) return std::nullopt;

  LoadCredential(address->type, address->host, address->port);
  ProxyRecord proxy = current_;
  proxy.kind = KindOf(address->type);
  proxy.host = address->host;
  proxy.port = address->port;
  return proxy;
}
