// WinINet as the two statistics senders use it.
#pragma once

#include "common/unique_handle.h"

#include <wininet.h>

using UniqueInternet = Unique<HINTERNET, InternetCloseHandle>;

// A session that follows the system's proxy settings and names no agent.
inline UniqueInternet OpenInternetSession() {
  return UniqueInternet{InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
}

// 0 when there is no answer.
inline DWORD ReadHttpStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  return HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ? status : 0;
}
