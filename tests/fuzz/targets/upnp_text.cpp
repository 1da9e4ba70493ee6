// Feeds a router's response to the readers of search answers and device descriptions.
// Sources: engine/peer/nat/upnp_text.cpp
#include "engine/peer/nat/upnp_text.h"

#include <cstdlib>

#include "common/bytes.h"

namespace {

constexpr char kRouter[] = "192.168.1.1";

// Whatever the router says must not add lines to a request.
void CheckUrl(std::string_view text) {
  const auto url = SplitUpnpUrl(text, kRouter);
  if (url && (url->authority + url->path).find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto response = SuccessfulResponse(AsText({data, size}));
  if (!response) return 0;
  const std::vector<std::string> targets = SearchTargets(1);
  if (const auto answer = ParseSearchAnswer(*response, targets)) CheckUrl(answer->location);
  CheckUrl(ParseDescription(*response, SplitUpnpUrl("http://192.168.1.1/", kRouter).value(), targets).control_url);
  return 0;
}
