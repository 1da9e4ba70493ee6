#include "installer/downloadlib/internet_session.h"

#include <algorithm>

#include "installer/downloadlib/download_error.h"

namespace {

constexpr DWORD kConnectTimeoutMs = 30000;
constexpr DWORD kReceiveTimeoutMs = 60000;
constexpr int kRoomPerConnection = 5;

DWORD ConnectionLimit() {
  DWORD limit = 0;
  DWORD size = sizeof(limit);
  InternetQueryOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, &size);
  return limit;
}

bool SetOption(HINTERNET handle, DWORD option, DWORD value) {
  return InternetSetOptionA(handle, option, &value, sizeof(value));
}

void SetTimeouts(HINTERNET handle) {
  SetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutMs);
  SetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeoutMs);
}

}  // namespace

ConnectionAllowance::ConnectionAllowance(int wanted) {
  DWORD limit = ConnectionLimit();
  const auto raised = static_cast<DWORD>(std::min<uint64_t>(uint64_t{limit} + kRoomPerConnection * wanted, MAXDWORD));
  if (SetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, raised)) {
    saved_limit_ = std::exchange(limit, ConnectionLimit());
  }
  granted_ = static_cast<int>(std::clamp<DWORD>(limit, 1, wanted));
}

ConnectionAllowance::~ConnectionAllowance() {
  if (saved_limit_) SetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, *saved_limit_);
}

UniqueInternet OpenSession(const std::string& user_agent, INTERNET_STATUS_CALLBACK callback) {
  UniqueInternet session{
      InternetOpenA(user_agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC)};
  if (!session) throw DownloadError(GetLastError(), L"调用InternetOpen()建立连接环境失败");
  if (InternetSetStatusCallbackA(session.Get(), callback) == INTERNET_INVALID_STATUS_CALLBACK) {
    throw DownloadError(GetLastError(), L"设置WinINet回调函数失败");
  }
  SetTimeouts(session.Get());
  return session;
}

UniqueInternet ConnectToServer(HINTERNET session, const std::string& host, INTERNET_PORT port) {
  UniqueInternet connection{
      InternetConnectA(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  // Wine does not hand the session's receive time-out down.
  if (connection) SetTimeouts(connection.Get());
  return connection;
}
