#include "installer/downloadlib/servers.h"

#include <algorithm>
#include <tuple>

#include "common/text.h"
#include "installer/downloadlib/download_error.h"
#include "installer/downloadlib/download_settings.h"

namespace {

constexpr size_t kMaxHostLength = 255;
constexpr size_t kMaxObjectLength = 2048;

Server ParseEntry(std::string_view entry, int index) {
  Server server{.index = index};
  const size_t at = entry.find('@');
  if (at != entry.npos) server.host_value = entry.substr(at + 1, kMaxHostLength);
  const std::string url{entry.substr(0, at)};

  // A length without a buffer asks for a pointer into the address.
  URL_COMPONENTSA parts{
      .dwStructSize = sizeof(parts), .dwHostNameLength = 1, .dwUrlPathLength = 1, .dwExtraInfoLength = 1};
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) {
    throw DownloadError(GetLastError(), L"调用InternetCrackUrl()解析第%d个URL失败", server.Number());
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw DownloadError{kErrorCannotStart, L"第%d个url中包含了不支持的协议类型", server.Number()};
  }
  const auto part = [](const char* text, DWORD length) { return text ? std::string{text, length} : std::string{}; };
  server.host = part(parts.lpszHostName, parts.dwHostNameLength);
  server.port = parts.nPort;
  server.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  server.object = part(parts.lpszUrlPath, parts.dwUrlPathLength) + part(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (server.host.size() > kMaxHostLength || server.object.size() > kMaxObjectLength) {
    throw DownloadError{kErrorAddressTooLong, L"第%d个url包含太多字符, 系统无法处理", server.Number()};
  }
  return server;
}

}  // namespace

void Server::GiveUp(int error) {
  last_error = error;
  given_up = true;
}

void Server::CountFailure(int error, uint32_t limit) {
  last_error = error;
  if (++failures >= limit) given_up = true;
}

std::vector<Server> ParseAddressList(std::string_view list) {
  std::vector<Server> servers;
  for (std::string_view entry : Split(list, ';')) {
    entry.remove_prefix(std::min(entry.find_first_not_of(" \t"), entry.size()));
    if (entry.empty() || servers.size() == kMaxServers) break;
    servers.push_back(ParseEntry(entry, static_cast<int>(servers.size())));
  }
  if (servers.empty()) throw DownloadError{kErrorNoAddress, L"url组中, 没有一个合法的服务器"};
  return servers;
}

std::vector<Server*> RankServers(std::vector<Server>& servers) {
  std::vector<Server*> order;
  for (Server& server : servers) order.push_back(&server);
  std::ranges::sort(order, {}, [](const Server* s) {
    return std::tuple{s->given_up, -s->ranking, s->connect_wait_seconds, s->failures, s->times_chosen > 0, s->index};
  });
  return order;
}
