// Knows every live uTP socket: it routes the shared UDP port's uTP datagrams to them, opens a socket for a new SYN and
// answers strays with a reset. Network thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/win32.h"
#include "engine/peer/utp/utp_packet.h"

class UtpSocket;

class CUtpSocketMgr {
 public:
  static CUtpSocketMgr& Instance();

  // A socket is listed from its start to its close, which always comes before its destruction.
  void AddSocket(UtpSocket* socket);
  bool RemoveSocket(UtpSocket* socket);

  int SendTo(ByteSpan datagram, const sockaddr_in& destination);
  void OnDatagram(ByteSpan datagram, const sockaddr_in& sender);
  // The tracker has acknowledged a passive-connect request. True when a socket was waiting for that.
  bool AckPassiveConnect(uint32_t sequence);
  void SendReset(uint16_t connection_id, uint16_t received_seq_nr, uint16_t own_seq_nr, const sockaddr_in& destination);
  // Forgets the strays that have not been seen for ten seconds.
  void PurgeDropped(uint32_t now);

 private:
  // A stray that has had its reset.
  struct DroppedSender {
    sockaddr_in sender;
    uint16_t connection_id;
    uint32_t last_seen_tick;
    uint16_t seq_nr;
  };

  void OnStray(const UtpHeader& header, const sockaddr_in& sender);
  void Refuse(const UtpHeader& header, const sockaddr_in& sender);

  std::vector<UtpSocket*> sockets_;
  std::vector<DroppedSender> dropped_;
};
