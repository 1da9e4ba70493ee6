// The proxy test.
#include "engine/http/proxy/proxy_mgr.h"

#include <algorithm>

#include "common/text.h"
#include "engine/core/log/engine_log.h"
#include "engine/http/http_connection.h"
#include "engine/http/http_status.h"
#include "engine/http/proxy/auth_challenge.h"

namespace {

// What each attempt looks for when the proxy refuses it.
constexpr std::string_view kNextSchemes[] = {kNtlmScheme, kNegotiateScheme, ""};

ProxyTestResult OnRefusal(const HttpConnection& connection, std::string_view next_scheme, ProxyAuthType& auth_type) {
  const bool is_ntlm = EqualsNoCase(next_scheme, kNtlmScheme);
  const bool is_known = is_ntlm || EqualsNoCase(next_scheme, kNegotiateScheme);
  if (!is_known || !connection.HasHeaderValue(kProxyAuthenticate, next_scheme)) return ProxyTestResult::AuthFailed;
  auth_type = is_ntlm ? ProxyAuthType::Ntlm : ProxyAuthType::Negotiate;
  return ProxyTestResult::TryNextScheme;
}

// Nothing while the attempt is still open.
std::optional<ProxyTestResult> Judge(const HttpConnection& connection, std::string_view next_scheme,
                                     ProxyAuthType& auth_type) {
  const HttpCloseReason reason = connection.GetCloseReason();
  const int parameter = connection.GetCloseParam();
  const int status = connection.GetStatusCode();
  if (reason == HttpCloseReason::ProxyAuthFailed) {
    EngineLog().Info(L"[PROXY RESULT] auth failed");
    return OnRefusal(connection, next_scheme, auth_type);
  }
  if (parameter == WSAECONNRESET || parameter == WSAECONNABORTED) {
    EngineLog().Info(L"[PROXY RESULT] proxy timeouts failed");
    return ProxyTestResult::Failed;
  }
  if (status == kHttpMovedPermanently || status == kHttpFound) {
    EngineLog().Info(L"[PROXY RESULT] proxy redirecting");
    return std::nullopt;
  }
  if (IsSuccessStatus(status)) {
    EngineLog().Info(L"[PROXY RESULT] proxy success");
    return ProxyTestResult::Success;
  }
  if (reason == HttpCloseReason::None) return std::nullopt;
  EngineLog().Info(L"[PROXY RESULT] proxy connect fail,%d ,%d", reason, reason);
  return ProxyTestResult::Failed;
}

}  // namespace

ProxyTestResult CProxyMgr::CheckProxy(const ProxyTestRecord& record, const std::wstring& url, uint32_t budget_ms,
                                      ProxyTestAnswer* answer) {
  if (cancel_event_) ResetEvent(cancel_event_.Get());
  test_event_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ProxyRecord proxy{.kind = record.is_socks ? ProxyKind::Socks : ProxyKind::Http,
                    .auth_type = ProxyAuthType::Basic,
                    .host = std::wstring{FieldText(record.host)},
                    .port = static_cast<uint16_t>(record.port),
                    .user = std::wstring{FieldText(record.user)},
                    .password = std::wstring{FieldText(record.password)}};

  ProxyTestResult result = ProxyTestResult::Failed;
  for (const std::string_view next_scheme : kNextSchemes) {
    result = TestProxy(proxy, url, budget_ms, next_scheme);
    if (result != ProxyTestResult::TryNextScheme) break;
  }
  if (answer && result != ProxyTestResult::Success) answer->auth_type = static_cast<int32_t>(proxy.auth_type);
  test_event_.Reset();
  return result;
}

ProxyTestResult CProxyMgr::TestProxy(ProxyRecord& proxy, const std::wstring& url, uint32_t& budget_ms,
                                     std::string_view next_scheme) {
  if (!test_event_) return ProxyTestResult::Failed;
  HttpConnection connection;
  connection.SetProxy(proxy);
  connection.SetNotifyEvent(test_event_.Get());
  if (!connection.Init(url, 0, 0, 0)) return ProxyTestResult::Failed;
  // A failure of either closes the connection, which signals the event.
  connection.AsyncConnect();
  connection.StartRequest(0, 0, HttpBodyMode::Download);

  const uint32_t start = GetTickCount();
  const auto time_left = [&] { return budget_ms - std::min<uint32_t>(budget_ms, GetTickCount() - start); };
  const HANDLE events[] = {test_event_.Get(), cancel_event_.Get()};
  std::optional<ProxyTestResult> result;
  while (!result) {
    const DWORD woken_by = WaitForMultipleObjects(std::size(events), events, FALSE, time_left());
    if (woken_by == WAIT_OBJECT_0) {
      result = Judge(connection, next_scheme, proxy.auth_type);
    } else {
      EngineLog().Info(woken_by == WAIT_TIMEOUT ? L"[PROXY RESULT] connect proxy timeout" : L"[PROXY RESULT] exit");
      result = ProxyTestResult::Failed;
    }
  }
  budget_ms = time_left();

  connection.Close();
  EngineLog().Info(L"[PROXY RESULT]return");
  EngineLog().Info(L"%s", std::wstring(50, L'-'));
  return *result;
}

void CProxyMgr::CancelCheckProxy() {
  if (cancel_event_) SetEvent(cancel_event_.Get());
}
