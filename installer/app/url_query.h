#pragma once

#include <string>

// Appends "key=value" to the address's query, or makes it the query.
inline std::wstring WithQueryParameter(const std::wstring& url, const std::wstring& parameter) {
  return url + (url.find(L'?') == url.npos ? L'?' : L'&') + parameter;
}
