// Two ways to a network adapter's address.
#include "base/machine/hardware.h"
#include "base/machine/mid_queries.h"
#include "common/registry.h"
#include "common/text.h"

#include <nb30.h>

namespace {

constexpr size_t kAdapterStatusSize = 600;

bool CallNetbios(UCHAR command, UCHAR adapter, std::span<uint8_t> answer, std::string_view call_name = {}) {
  NCB block{.ncb_command = command,
            .ncb_buffer = answer.data(),
            .ncb_length = static_cast<WORD>(answer.size()),
            .ncb_lana_num = adapter};
  std::ranges::copy(call_name.substr(0, NCBNAMSZ), block.ncb_callname);
  return Netbios(&block) == NRC_GOODRET;
}

}  // namespace

std::optional<std::string> MidQueryAdapterMac(const std::string& service_name) {
  const auto address = KwQueryPermanentAddress(service_name, GENERIC_READ | GENERIC_WRITE, kKwShareReadWrite);
  if (!address) return std::nullopt;
  return HexUpper(*address);
}

bool MidMacByNdis(std::span<char> out) {
  const UniqueKey cards = OpenKey(HKEY_LOCAL_MACHINE, kKwNetworkCardsKey, KEY_READ);
  if (!cards) return false;
  std::optional<std::string> lowest;
  for (const std::string& name : KwAdapterServiceNames(cards.Get())) {
    const auto address = MidQueryAdapterMac(name);
    if (address && (!lowest || lstrcmpA(address->c_str(), lowest->c_str()) < 0)) lowest = address;
  }
  if (lowest) CopyText(out, *lowest);
  return lowest.has_value();
}

bool MidMacByNetbios(std::span<char> out) {
  // The number of adapters, then the adapters' numbers.
  std::array<uint8_t, sizeof(LANA_ENUM)> list{};
  if (!CallNetbios(NCBENUM, 0, list) || list[0] == 0) return false;
  const UCHAR adapter = list[1];
  CallNetbios(NCBRESET, adapter, {});

  std::array<uint8_t, kAdapterStatusSize> status{};
  if (!CallNetbios(NCBASTAT, adapter, status, "*               ")) return false;
  CopyText(out, HexUpper(std::span{status}.first(sizeof(KwMacAddress))));
  return true;
}
