// Plays a script of datagrams, sends and pauses against one uTP connection.
// Sources: engine/peer/utp/utp_packet.cpp engine/peer/utp/utp_connection.cpp engine/peer/utp/utp_connection_send.cpp
// engine/peer/utp/utp_congestion.cpp engine/peer/utp/delay_history.cpp engine/core/util/crc32.cpp
#include <cstdlib>

#include "tests/engine/peers/simulated_link.h"

namespace {

enum Action { kDatagram, kSend, kPause, kToggleHoldBack, kActionCount };

// No checksum, so that the fuzzer gets past it.
Bytes ReadDatagram(ByteReader& script) { return ByteWriter{}.Zeros(8).Append(script.Take(script.U8())).Take(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader script{{data, size}};
  const uint8_t options = script.U8();
  // The millisecond clock starts 1000 short of the 32-bit limit, so pauses that add up to 1001 ms
  // already wrap it to 0.
  UtpTime now{UINT32_MAX - 1000, 0};
  UtpEnd end{now, {.verbose = (options & 2) != 0}};
  if (options & 1) end.connection.SendSyn({}, now);

  size_t sent = 0;
  while (script.Remaining() > 0) {
    switch (script.U8() % kActionCount) {
      case kDatagram:
        end.Receive(ReadDatagram(script), now);
        break;
      case kSend:
        // The count is read even when the limit is reached, which keeps the script in step. The
        // limit is tested before the addition, so the total can reach 999999 + 65535 bytes.
        if (const size_t count = script.U16Be(); sent < 1000000) {
          sent += count;
          end.connection.Send(Bytes(count), now);
        }
        break;
      case kPause:
        now.us += script.U16Be() * uint64_t{1000};
        // Derived from the 64-bit microseconds, so that both clocks agree after a wrap.
        now.ms = static_cast<uint32_t>(UINT32_MAX - 1000 + now.us / 1000);
        end.connection.OnTick(now);
        break;
      case kToggleHoldBack:
        end.holds_back = !end.holds_back;
        break;
    }
    // These hold after each action: one close and one connect at most, and no more bytes in flight
    // than were sent.
    if (end.closes.size() > 1 || end.connects > 1 || end.connection.UnacknowledgedBytes() > sent) abort();
    // Taking the outbox empties it, so each datagram is measured once.
    for (const Bytes& datagram : std::exchange(end.outbox, {})) {
      if (datagram.size() > kUtpPacketSize) abort();
    }
  }
  return 0;
}
