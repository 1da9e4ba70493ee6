// resolve DNS_PROXY NAME...: looks all names up at once and prints for each "name source address...".
#include <cstdio>
#include <future>
#include <vector>

#include "common/encoding.h"
#include "engine/core/config/engine_config.h"
#include "engine/net/resolver.h"
#include "engine/net/socket_address.h"

int wmain(int count, wchar_t** arguments) {
  WSADATA data;
  if (count < 2 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  EngineSettings.dns_proxy_ip = ParseDottedIp(ToAnsi(arguments[1])).value();

  std::vector<std::future<std::string>> lines;
  for (int i = 2; i < count; ++i) {
    const auto line = std::make_shared<std::promise<std::string>>();
    lines.push_back(line->get_future());
    const auto report = [line](const std::string& host, std::span<const uint32_t> addresses, bool via_proxy) {
      std::string text = host + (via_proxy ? " proxy" : " system");
      for (const uint32_t ip : addresses) text += " " + DottedIp(ntohl(ip));
      line->set_value(text);
    };
    if (!ResolveHostAsync(ToAnsi(arguments[i]), report)) return 1;
  }
  for (std::future<std::string>& line : lines) std::puts(line.get().c_str());
  return 0;
}
