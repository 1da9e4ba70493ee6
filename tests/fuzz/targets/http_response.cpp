// Feeds the engine a server's response: its header, and the body that it would skip after a proxy's challenge.
// Sources: engine/http/response_header.cpp engine/http/body_skipper.cpp
#include <cstdlib>

#include "engine/http/body_skipper.h"
#include "engine/http/response_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input{data, size};
  HttpResponseHeader header;
  if (!header.Parse(input) || !header.IsComplete()) return 0;
  if (header.GetHeaderLength() > size) std::abort();
  header.GetBodyLength();
  header.IsGzipped();
  header.HasValue("Proxy-Authenticate", "NTLM");

  BodySkipper skipper{header};
  if (!skipper.Skip(input.subspan(header.GetHeaderLength())).empty() && !skipper.IsDone()) std::abort();
  return 0;
}
