#include "engine/peer/nat/udp_socket.h"

#include <array>
#include <utility>

#include "engine/net/async_network.h"

namespace {

constexpr size_t kMaxDatagramSize = 65535;

}  // namespace

bool UdpSocket::Open(uint16_t port) { return CAsyncNetwork::Instance().CreateSocket(this, port, SOCK_DGRAM); }

void UdpSocket::Close() { CAsyncNetwork::Instance().CloseSocket(this); }

int UdpSocket::SendTo(ByteSpan data, uint16_t port, uint32_t ip, int flags) {
  return IsOpen() && !data.empty() ? AsyncSocket::SendTo(data, port, ip, flags) : 0;
}

bool UdpSocket::Post(std::unique_ptr<PostedRecord> record, int operation) {
  return CAsyncNetwork::Instance().PostSendTo(this, std::move(record), sockaddr_in{}, operation);
}

void UdpSocket::OnReceive(int /*error*/) {
  // Also after an error, such as the echo of a datagram that found nobody: only a read brings the next FD_READ.
  std::array<uint8_t, kMaxDatagramSize> buffer;
  sockaddr_in sender{};
  const int size = ReceiveFrom(buffer, &sender);
  if (size != SOCKET_ERROR && handler_) handler_->OnUdpDatagram(std::span{buffer}.first(size), sender);
}

void UdpSocket::OnSend(int error) {
  if (error == 0 && handler_) handler_->OnUdpWritable();
}

void UdpSocket::OnPostedSendTo(PostedData data, const sockaddr_in& /*destination*/, int flags) {
  auto* const record = std::get_if<std::unique_ptr<PostedRecord>>(&data);
  if (record && handler_) handler_->OnUdpPosted(std::move(*record), flags);
}

int UdpSocket::OnTick(uint32_t now) { return handler_ ? handler_->OnUdpTick(now) : kKeepTicking; }
