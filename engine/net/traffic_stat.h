// Byte and message counters of the engine's traffic, logged when the network thread ends. Network thread only; the
// engine's set is CAsyncNetwork::TrafficStat().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

enum class TrafficKind { Udp = 0, Tcp = 1 };

class CTrafficStat {
 public:
  // The message type under which the peer handshake is counted.
  static constexpr uint8_t kHandshakeType = 100;

  struct Counters {
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t useful_sent = 0;
    uint64_t useful_received = 0;
    int32_t receive_count = 0;
    int32_t send_count = 0;
  };

  static std::wstring_view PeerMsgName(uint8_t type);
  static void FormatCounters(const Counters& counters, std::wstring& text);

  void AddHttpSent(uint32_t bytes);
  void AddHttpReceived(uint32_t bytes);
  // `useful` says that the bytes carried payload.
  void AddPeerSent(TrafficKind transport, bool useful, uint32_t bytes);
  void AddPeerReceived(TrafficKind transport, bool useful, uint32_t bytes);
  void AddMsgSent(TrafficKind transport, bool useful, uint8_t type, uint32_t length);
  void AddMsgReceived(TrafficKind transport, uint8_t type, uint32_t length);

  std::wstring Summary() const;

 private:
  struct PeerTraffic {
    Counters total;
    std::map<uint8_t, Counters> messages;
  };

  PeerTraffic& Of(TrafficKind transport) { return transport == TrafficKind::Tcp ? tcp_ : udp_; }

  Counters http_;
  PeerTraffic udp_;
  PeerTraffic tcp_;
};
