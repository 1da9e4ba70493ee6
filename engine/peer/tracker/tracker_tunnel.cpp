#include "engine/peer/tracker/tracker_tunnel.h"

#include <array>

#include "engine/net/async_network.h"

namespace {

constexpr size_t kReadSize = 4096;

bool IsPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

}  // namespace

bool CTrackerTunnel::Open(Owner* owner, uint32_t agent_ip, uint16_t agent_port) {
  owner_ = owner;
  agent_ = HostAddress(agent_ip, agent_port);
  return CAsyncNetwork::Instance().CreateSocket(this, 0, SOCK_STREAM);
}

void CTrackerTunnel::QueueSend(ByteSpan data) { unsent_.insert(unsent_.end(), data.begin(), data.end()); }

void CTrackerTunnel::Shutdown() {
  connected_ = false;
  CAsyncNetwork::Instance().RemoveTickSocket(this);
  AsyncSocket::Close();
}

void CTrackerTunnel::Connect() {
  DisableLinger();
  OnPostedConnect(agent_);
}

int CTrackerTunnel::Send(ByteSpan data, int /*flags*/) {
  QueueSend(data);
  if (const int error = Flush()) End(error);
  return 0;
}

void CTrackerTunnel::Close() {
  connected_ = false;
  CAsyncNetwork::Instance().CloseSocket(this);
}

void CTrackerTunnel::OnPostedConnect(const sockaddr_in& address) {
  if (Connect(address)) return;
  if (const int error = WSAGetLastError(); !IsPending(error)) OnConnect(error);
}

void CTrackerTunnel::OnConnect(int error) {
  if (error != 0) return End(error);
  connected_ = true;
}

void CTrackerTunnel::OnSend(int error) {
  if (error != 0) return End(error);
  if (Flush() != 0) return End(0);
  owner_->OnUdpWritable();
}

int CTrackerTunnel::OnTick(uint32_t /*now*/) {
  if (Flush() == 0) return kKeepTicking;
  End(0);
  return kStopTicking;
}

void CTrackerTunnel::OnReceive(int error) {
  if (error != 0) return End(error);
  Read();
}

void CTrackerTunnel::OnClose(int error) {
  // Windows reports the close while the agent's last bytes may still be unread.
  ReadResult result = connected_ && error == 0 ? ReadResult::Data : ReadResult::WouldBlock;
  while (result == ReadResult::Data) result = Read();
  if (result != ReadResult::Ended) End(error);
}

CTrackerTunnel::ReadResult CTrackerTunnel::Read() {
  std::array<uint8_t, kReadSize> buffer;
  const int size = Receive(buffer);
  if (size == SOCKET_ERROR && IsPending(WSAGetLastError())) return ReadResult::WouldBlock;
  if (size <= 0) {
    End(0);
    return ReadResult::Ended;
  }

  received_.Append(std::span{buffer}.first(size));
  const LifeWatch alive = Watch();
  while (const std::optional<Bytes> datagram = received_.Next()) {
    owner_->OnTunnelDatagram(*datagram, sockaddr_in{agent_});
    if (!alive) return ReadResult::Ended;
  }
  if (!received_.IsBroken()) return ReadResult::Data;
  End(WSAECONNABORTED);
  return ReadResult::Ended;
}

int CTrackerTunnel::Flush() {
  if (unsent_.empty() || !connected_) return 0;
  const int sent = AsyncSocket::Send(unsent_);
  if (sent != SOCKET_ERROR) {
    unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
    return 0;
  }
  const int error = WSAGetLastError();
  return IsPending(error) ? 0 : error;
}

void CTrackerTunnel::End(int error) {
  Shutdown();
  owner_->UseUdpServer(error);
}
