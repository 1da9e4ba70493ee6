// bare_download IP PATH FILE: the least that any download does, a loop of recv and WriteFile. Prints the bytes received
// and the milliseconds taken.
#include <cstdio>
#include <vector>

#include "common/encoding.h"
#include "common/format.h"
#include "common/unique_handle.h"

int wmain(int count, wchar_t** arguments) {
  WSADATA sockets;
  if (count != 4 || WSAStartup(MAKEWORD(2, 2), &sockets) != 0) return 1;
  const DWORD start = GetTickCount();

  const UniqueFile file{CreateFileW(arguments[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
  const UniqueSocket connection{socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in server{.sin_family = AF_INET, .sin_port = htons(80)};
  server.sin_addr.s_addr = inet_addr(ToAnsi(arguments[1]).c_str());
  if (!file || connect(connection.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return 1;
  const std::string request = Format("GET %s HTTP/1.0\r\n\r\n", arguments[2]);
  send(connection.Get(), request.data(), request.size(), 0);

  std::vector<char> buffer(256 * 1024);
  uint64_t total = 0;
  for (int size; (size = recv(connection.Get(), buffer.data(), buffer.size(), 0)) > 0; total += size) {
    DWORD written = 0;
    if (!WriteFile(file.Get(), buffer.data(), size, &written, nullptr)) return 1;
  }
  std::puts(Format("%u %u", total, GetTickCount() - start).c_str());
  return 0;
}
