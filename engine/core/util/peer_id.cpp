#include "engine/core/util/peer_id.h"

#include "common/format.h"
#include "common/text.h"
#include "common/win32.h"
#include "engine/core/util/md5.h"

#include <iphlpapi.h>

namespace {

constexpr size_t kMacLength = 6;
constexpr size_t kAdapterBufferSize = 6400;

PeerId ToPeerId(std::string_view text) { return ByteReader{AsBytes(text)}.Array<sizeof(PeerId)>(); }

}  // namespace

void MakePeerId() {
  if (const auto mac = GetFirstMacText()) {
    EnginePeerId.Set(ToPeerId(Format("NuvP%04d%s", kEngineVersion, *mac)));
  } else {
    MakeRandomPeerId();
  }
}

void MakeRandomPeerId() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  EnginePeerId.Set(PeerIdFromCounter(counter.QuadPart));
}

std::optional<std::string> GetFirstMacText() {
  IP_ADAPTER_INFO adapters[kAdapterBufferSize / sizeof(IP_ADAPTER_INFO)];
  ULONG size = sizeof(adapters);
  if (GetAdaptersInfo(adapters, &size) != ERROR_SUCCESS) return std::nullopt;
  for (const IP_ADAPTER_INFO* adapter = adapters; adapter; adapter = adapter->Next) {
    const ByteSpan address{adapter->Address, kMacLength};
    const bool blank = std::ranges::all_of(address, [](uint8_t byte) { return byte == 0; });
    if (adapter->AddressLength != kMacLength || blank) continue;
    // The clock gives a different id when the tracker reports this one as taken.
    const uint32_t tick = GetTickCount();
    ByteReader in{address};
    const auto head = static_cast<uint16_t>(in.U16Le() + (tick >> 16) + tick);
    return HexUpper(ByteWriter{}.U16Le(head).Append(in.Rest()).View());
  }
  return std::nullopt;
}

PeerId PeerIdFromCounter(uint64_t counter) {
  std::string text = Format("NuvP%04d%012I64X", kEngineVersion, counter);
  uint32_t words[5];
  Md5::Decode(AsBytes(text), words);
  const uint32_t x = words[3] + words[4];

  // The counter's leading digits are mostly zeros, so a hash of the others takes their place.
  uint32_t a = 0x67452301;
  const uint32_t b = 0xEFCDAB89, c = 0x98BADCFE, d = 0x10325476;
  Md5::Round1Step(a, b, c, d, x, 5, 0x432AFF97);
  Md5::Round2Step(a, b, c, d, x, 20, 0x02441453);
  Md5::Round3Step(a, b, c, d, x, 16, 0xF57C0FAF);
  Md5::Round4Step(a, b, c, d, x, 22, 0x4BDECFA9);
  return ToPeerId(text.replace(8, 4, Format("%04X", (a ^ a >> 16) & 0xFFFF)));
}
