// Datagram sockets that hand all their events to an owner, whose protocol thus runs on the network thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/net/async_socket.h"

// Called on the network thread. A handler may close or destroy the socket.
class UdpHandler {
 public:
  // Gives kKeepTicking or kStopTicking.
  virtual int OnUdpTick(uint32_t now) = 0;
  virtual void OnUdpDatagram(ByteSpan datagram, const sockaddr_in& sender) = 0;
  // What the owner gave to UdpSocket::Post. The record may be null.
  virtual void OnUdpPosted(std::unique_ptr<PostedRecord> record, int operation) = 0;
  virtual void OnUdpWritable() {}

 protected:
  ~UdpHandler() = default;
};

class UdpSocket : public AsyncSocket {
 public:
  // On every local address.
  bool Open(uint16_t port);
  // Through the network thread.
  void Close() override;
  void SetHandler(UdpHandler* handler) { handler_ = handler; }

  // `port` and `ip` are in host order. Gives 0 while the socket is closed.
  int SendTo(ByteSpan data, uint16_t port, uint32_t ip, int flags = 0) override;
  // From any thread: takes a record to the handler. Nothing is sent on the wire.
  bool Post(std::unique_ptr<PostedRecord> record, int operation);

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnPostedSendTo(PostedData data, const sockaddr_in& destination, int flags) override;
  int OnTick(uint32_t now) override;

 private:
  UdpHandler* handler_ = nullptr;
};
