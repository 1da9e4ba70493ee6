#pragma once

#include <optional>
#include <string>

#include "common/unique_handle.h"

#include <wininet.h>

using UniqueInternet = Unique<HINTERNET, InternetCloseHandle>;

// Makes room in WinINet's process-wide limit of connections per server for as long as it lives.
class ConnectionAllowance {
 public:
  explicit ConnectionAllowance(int wanted);
  ConnectionAllowance(const ConnectionAllowance&) = delete;
  ConnectionAllowance& operator=(const ConnectionAllowance&) = delete;
  ~ConnectionAllowance();

  int Granted() const { return granted_; }

 private:
  std::optional<DWORD> saved_limit_;
  int granted_;
};

// An asynchronous session. Throws a DownloadError.
UniqueInternet OpenSession(const std::string& user_agent, INTERNET_STATUS_CALLBACK callback);
UniqueInternet ConnectToServer(HINTERNET session, const std::string& host, INTERNET_PORT port);
