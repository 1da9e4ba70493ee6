// Feeds a SOCKS handshake the proxy's replies. The first byte chooses the kind, the command and the size of a read.
// Sources: engine/http/proxy/socks_handshake.cpp
#include <cstdlib>

#include "engine/http/proxy/socks_handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  const uint8_t choice = in.U8();
  SocksHandshake handshake{{.kind = choice & 1 ? ProxyLayerKind::Socks5 : ProxyLayerKind::Socks4a,
                            .command = choice & 2 ? SocksRequest::Command::Bind : SocksRequest::Command::Connect,
                            .target_name = "a.test",
                            .user = choice & 4 ? "user" : ""}};
  const size_t read_size = 1 + choice / 8;

  for (SocksStep step = handshake.Start(); !step.done && !step.error && in.Remaining() > 0;) {
    // The layer would wait for ever, or allocate what a stranger says.
    if (handshake.Wanted() == 0 || handshake.Wanted() > 262) std::abort();
    step = handshake.Feed(in.Take(std::min({handshake.Wanted(), read_size, in.Remaining()})));
  }
  return 0;
}
