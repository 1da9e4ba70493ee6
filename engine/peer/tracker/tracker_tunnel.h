// A TCP connection to the tracker's agent, which carries tracker datagrams where UDP does not get through. Network
// thread only. However it ends, it tells its owner, which destroys it.
#pragma once

#include <cstdint>

#include "engine/net/async_socket.h"
#include "engine/peer/tracker/tracker_protocol.h"

class CTrackerTunnel final : public AsyncSocket {
 public:
  // Each of these may destroy the tunnel.
  class Owner {
   public:
    virtual void OnTunnelDatagram(ByteSpan datagram, const sockaddr_in& agent) = 0;
    virtual void OnUdpWritable() = 0;
    // The tunnel has ended; `error` is 0 after an orderly close.
    virtual void UseUdpServer(int error) = 0;

   protected:
    ~Owner() = default;
  };

  // The agent's address and port are in host order.
  bool Open(Owner* owner, uint32_t agent_ip, uint16_t agent_port);
  void QueueSend(ByteSpan data);
  bool IsConnected() const { return connected_; }
  // Leaves the tick and closes the handle without telling the owner.
  void Shutdown();

  // Each of these may end the tunnel before it returns.
  void Connect();
  int Send(ByteSpan data, int flags = 0) override;
  void Close() override;

  void OnClose(int error) override;
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnPostedConnect(const sockaddr_in& address) override;
  int OnTick(uint32_t now) override;

 private:
  using AsyncSocket::Connect;

  enum class ReadResult { Data, WouldBlock, Ended };

  // After Ended the tunnel may be gone.
  ReadResult Read();
  // The error that broke the connection, or 0.
  int Flush();
  void End(int error);

  Owner* owner_ = nullptr;
  sockaddr_in agent_{};
  TrackerStreamReader received_;
  Bytes unsent_;
  bool connected_ = false;
};
