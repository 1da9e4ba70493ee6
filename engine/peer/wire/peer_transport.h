// What carries a CPeerConn's byte stream: TCP or uTP. A transport works on the network thread; these operations may be
// called from any thread unless they say otherwise. Addresses and ports are in network order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "engine/peer/wire/peer_framer.h"
#include "engine/peer/wire/peer_wire.h"

// What may wait to go out to one peer. An engine asks for a torrent and five slices at most, which is less.
inline constexpr size_t kMaxUnsentPeerBytes = 512 * 1024;

class PeerTransport {
 public:
  virtual ~PeerTransport() = default;

  // True when the connect has been started.
  virtual bool Connect(uint32_t ip, uint16_t port) = 0;
  // Takes over a connection that a peer opened. Network thread.
  virtual void Accept(uint32_t ip, uint16_t port) = 0;
  // When this returns, the transport calls its connection no more. Only the network thread may pass false.
  virtual void Close(bool through_network_thread) = 0;
  // One whole message. A peer that has too much waiting already is closed instead.
  virtual bool Send(Bytes message) = 0;
  // Parks a request, to be raised as EVT_PEER_REQUEST when the upload budget allows.
  virtual bool PostEvent(const PeerRequest& request) = 0;
  virtual void SetScramble(bool on) = 0;

  virtual uint32_t GetIdleMs() const = 0;
  virtual uint64_t GetBytesSent() const = 0;
  virtual uint64_t GetBytesReceived() const = 0;
  virtual size_t GetUnsentBytes() const = 0;
  // True for a transport that the peer opened.
  virtual bool IsConnected() const = 0;
  virtual PeerProtocol GetProtocol() const = 0;
  virtual std::string GetStatsText() const = 0;
};
