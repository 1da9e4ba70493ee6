// Two uTP connections joined by a made-up network with a made-up clock. It needs neither Windows nor GoogleTest.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "engine/peer/utp/utp_connection.h"

// One side: a connection, and everything that it has told its host.
struct UtpEnd : UtpHost {
  UtpEnd(UtpTime now, const UtpSettings& settings = {}, uint16_t id = 0xFFFF)
      : connection(*this, settings, "peer", id, now) {}
  virtual ~UtpEnd() = default;

  void SendDatagram(ByteSpan datagram) override { outbox.push_back(ToBytes(datagram)); }
  void OnConnected() override { ++connects; }
  bool Deliver(ByteSpan bytes) override {
    if (!takes_data) return false;
    received.insert(received.end(), bytes.begin(), bytes.end());
    return true;
  }
  void OnClosed(UtpCloseReason reason) override { closes.push_back(reason); }
  bool IsReadingHeldBack() const override { return holds_back; }
  uint32_t DownloadLimit() const override { return download_limit; }
  void Log(std::string_view /*line*/) override {}

  void Receive(ByteSpan datagram, UtpTime now) {
    if (const std::optional<UtpPacket> packet = ParseUtpPacket(datagram)) connection.OnPacket(*packet, now);
  }

  UtpConnection connection;
  std::vector<Bytes> outbox;
  Bytes received;
  int connects = 0;
  std::vector<UtpCloseReason> closes;
  bool takes_data = true;
  bool holds_back = false;
  uint32_t download_limit = 0;
};

struct LinkQuality {
  uint32_t delay_ms = 10;
  uint32_t jitter_ms = 0;  // Reorders.
  uint32_t loss_percent = 0;
  uint32_t duplicate_percent = 0;
  uint32_t corrupt_percent = 0;
  uint32_t bytes_per_ms = 0;  // 0 for no limit; the queue before the bottleneck has no end.
};

class SimulatedLink {
 public:
  static constexpr uint32_t kTickMs = 5;

  explicit SimulatedLink(const LinkQuality& link_quality, const UtpSettings& settings = {})
      : quality(link_quality), caller(Now(), settings), callee(Now(), settings) {}

  // Both clocks wrap two seconds in.
  UtpTime Now() const {
    return {static_cast<uint32_t>(UINT32_MAX - 2000 + elapsed_ms), UINT32_MAX - 2000000 + ElapsedUs()};
  }

  void Step() {
    ++elapsed_ms;
    Carry(caller, to_callee_, callee);
    Carry(callee, to_caller_, caller);
    if (elapsed_ms % kTickMs != 0) return;
    caller.connection.OnTick(Now());
    callee.connection.OnTick(Now());
  }

  template <typename Condition>
  bool RunUntil(Condition condition, uint64_t most_ms) {
    for (const uint64_t end = elapsed_ms + most_ms; !condition() && elapsed_ms < end;) Step();
    return condition();
  }

  bool Connect() {
    caller.connection.SendSyn({}, Now());
    return RunUntil([this] { return caller.connects > 0; }, 60000);
  }

  // How long a datagram from the caller would now wait at the bottleneck.
  uint64_t QueueDelayMs() const { return (std::max(to_callee_.busy_until_us, ElapsedUs()) - ElapsedUs()) / 1000; }

  LinkQuality quality;
  uint64_t elapsed_ms = 0;
  UtpEnd caller;
  UtpEnd callee;

 private:
  struct Direction {
    std::multimap<uint64_t, Bytes> arrivals_ms;
    uint64_t busy_until_us = 0;
  };

  uint64_t ElapsedUs() const { return elapsed_ms * 1000; }
  bool Chance(uint32_t percent) { return random_() % 100 < percent; }

  void Carry(UtpEnd& from, Direction& way, UtpEnd& to) {
    for (Bytes& datagram : std::exchange(from.outbox, {})) {
      if (Chance(quality.loss_percent)) continue;
      if (Chance(quality.corrupt_percent)) datagram.back() ^= 0x10;
      way.busy_until_us = std::max(way.busy_until_us, ElapsedUs());
      if (quality.bytes_per_ms != 0) way.busy_until_us += datagram.size() * 1000 / quality.bytes_per_ms;
      for (int copies = Chance(quality.duplicate_percent) ? 2 : 1; copies > 0; --copies) {
        way.arrivals_ms.emplace(way.busy_until_us / 1000 + quality.delay_ms + random_() % (quality.jitter_ms + 1),
                                datagram);
      }
    }
    while (!way.arrivals_ms.empty() && way.arrivals_ms.begin()->first <= elapsed_ms) {
      to.Receive(way.arrivals_ms.extract(way.arrivals_ms.begin()).mapped(), Now());
    }
  }

  std::mt19937 random_{7};
  Direction to_callee_;
  Direction to_caller_;
};
