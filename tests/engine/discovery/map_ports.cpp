// map_ports STEP...: runs the steps add:PORT, add-any:PORT and remove:PORT for the inner UDP port 20000, and prints
// each result. PORT is the outer port.
#include <cstdio>

#include "common/text.h"
#include "engine/peer/nat/upnp_mapper.h"

int wmain(int count, wchar_t** arguments) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  CUpnpMapper mapper;
  for (int i = 1; i < count; ++i) {
    const std::vector<std::wstring_view> step = Split(arguments[i], L':');
    const PortMappingRecord mapping{20000, static_cast<uint16_t>(LeadingInt(step.at(1))), PortProtocol::Udp, "Test"};
    const UpnpResult result = step[0] == L"remove" ? mapper.RemoveNatPortMapping(mapping)
                                                   : mapper.AddNatPortMapping(mapping, step[0] == L"add-any");
    std::printf("%d\n", static_cast<int>(result));
  }
  return 0;
}
