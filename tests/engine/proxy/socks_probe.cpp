// socks_probe KIND PROXY TARGET PORT: connects through a SOCKS proxy of that ProxyLayerKind, or listens there when
// TARGET is "-", and prints the socket's events so far whenever there are new ones.
#include <cstdio>

#include "common/encoding.h"
#include "common/text.h"
#include "tests/engine/proxy/layered_socket.h"

int wmain(int count, wchar_t** arguments) {
  WSADATA data;
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  if (count != 5 || WSAStartup(MAKEWORD(2, 2), &data) != 0 || !network.Start()) return 2;

  LayeredSocket socket{static_cast<ProxyLayerKind>(LeadingInt(arguments[1])), ToAnsi(arguments[2]), 1080};
  const std::string target = ToAnsi(arguments[3]);
  network.Run([&] { target == "-" ? socket.Listen(1) : socket.ConnectByName(target, LeadingInt(arguments[4])); });

  std::string printed;
  for (bool ended = false; !ended; Sleep(10)) {
    ended = socket.HasEnded();
    if (const std::string events = socket.Events(); events != printed) std::puts((printed = events).c_str());
    std::fflush(stdout);
  }
  return 0;
}
