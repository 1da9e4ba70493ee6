// A connection's socket events, on the network thread: connecting, sending, reading, time-outs and closing.
#include "engine/http/http_connection.h"

#include <array>

#include "engine/core/log/engine_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/proxy/proxy_socket_layer.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"

namespace {

// Shared by all connections: what is read into it is handed on before the next read.
std::array<uint8_t, 256 * 1024> g_receive_buffer;

HttpCloseReason CloseReasonOf(ProxyLayerError error) {
  switch (error) {
    case ProxyLayerError::ConnectFailed:
      return HttpCloseReason::ProxyConnectFailed;
    case ProxyLayerError::BadReply:
      return HttpCloseReason::ProxyBadReply;
    case ProxyLayerError::AuthFailed:
    case ProxyLayerError::AuthRefused:
    case ProxyLayerError::AuthRequired:
      return HttpCloseReason::ProxyAuthFailed;
    default:
      return HttpCloseReason::ProxyOther;
  }
}

}  // namespace

void HttpConnection::SetState(HttpConnectionState state) {
  transfer_.last_activity = GetTickCount();
  Update([&](Status& status) { status.state = state; });
}

void HttpConnection::OnPostedConnect(const sockaddr_in& address) {
  if (!IsOpen()) return;
  Update([&](Status& status) {
    status.ip = address.sin_addr.s_addr;
    status.header_time = TimeSpan::Begin();
  });
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  network.AddPendingConnection(this);

  if (status_.ip == 0) {
    SetConnectState(ConnectState::Connecting);
    ConnectToName();
  } else if (network.IsConnectLimitReached()) {
    SetConnectState(ConnectState::Waiting);
    transfer_.queue_time = TimeSpan::Begin();
  } else {
    Log(L"Connecting to %s:%d", IpToString(status_.ip), status_.target.port);
    ConnectToAddress();
  }
}

void HttpConnection::StartConnect() {
  ConnectToAddress();
  if (!IsOpen()) return;
  Log(L"Connecting to %s:%d pending %d ms", IpToString(status_.ip), status_.target.port,
      transfer_.queue_time.Duration());
}

void HttpConnection::ConnectToAddress() {
  SetConnectState(ConnectState::Connecting);
  SetState(HttpConnectionState::Connecting);
  Update([](Status& status) { status.connect_time = TimeSpan::Begin(); });
  CheckConnectStarted(Connect(NetworkAddress(status_.ip, htons(status_.target.port))));
}

void HttpConnection::ConnectToName() {
  const HttpUrl& target = status_.target;
  EngineLog().Info(L"[%d.%3d] Connecting to %s:%d", setup_.task_id, setup_.cid, target.host, target.port);
  SetState(HttpConnectionState::Connecting);
  Update([](Status& status) { status.connect_time = TimeSpan::Begin(); });
  CheckConnectStarted(ConnectByName(target.host, target.port));
}

void HttpConnection::CheckConnectStarted(bool started) {
  const int error = WSAGetLastError();
  if (started || error == WSAEWOULDBLOCK) return;
  Log(L"Connecting to %s:%d failed, error code:%d %d ms", IpToString(status_.ip), status_.target.port, error,
      transfer_.queue_time.Duration());
  Disconnect(HttpCloseReason::ConnectFailed, error);
}

void HttpConnection::OnPostedConnectByName(const std::wstring& host) {
  if (!AsyncGetHostByName(host)) Disconnect(HttpCloseReason::LookupFailed, WSAGetLastError());
}

void HttpConnection::OnHostResolved(int error, std::span<const uint32_t> addresses) {
  if (error != 0) {
    EngineLog().Info(L"DNS Error %d", error);
    return;
  }
  std::wstring list;
  for (const uint32_t address : addresses) list += (list.empty() ? L"" : L",") + IpToString(address);
  EngineLog().Info(L"DNS Result :%s ", list);
}

void HttpConnection::OnConnect(int error) {
  SetConnectState(ConnectState::Connected);
  CAsyncNetwork::Instance().RemovePendingConnection(this);
  CAsyncNetwork::Instance().ScheduleConnections();

  sockaddr_in peer{};
  const bool learned = status_.ip == 0 && GetPeerName(&peer);
  Update([&](Status& status) {
    status.connect_time.Finish();
    status.connected = error == 0;
    if (error == 0) status.open_time = TimeSpan::Begin();
    if (learned) status.ip = peer.sin_addr.s_addr;
  });
  if (error != 0) {
    Log(L"connect failed, %d", error);
    return Disconnect(HttpCloseReason::ConnectFailed, error);
  }

  Log(L"connect ok,cost %d ms", status_.connect_time.Duration());
  SetState(HttpConnectionState::Connected);
  if (consecutive_redirects_ == 0) TaskQueue::PostEvent1(setup_.task_id, HttpMsgConnected, setup_.cid);
  SendPending();
}

void HttpConnection::OnPostedSend(Bytes data, int /*flag*/) {
  transfer_.unsent = std::move(data);
  SendPending();
}

void HttpConnection::OnSend(int /*error*/) {
  transfer_.writable = true;
  SendPending();
}

void HttpConnection::SendPending() {
  Bytes& unsent = transfer_.unsent;
  while (status_.connected && transfer_.writable && !unsent.empty()) {
    SetState(HttpConnectionState::Sending);
    const int sent = Send(unsent);
    if (sent == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      transfer_.writable = false;
      if (error != WSAEWOULDBLOCK) Disconnect(HttpCloseReason::SendError, error);
      return;
    }
    CAsyncNetwork::Instance().TrafficStat().AddHttpSent(sent);
    unsent.erase(unsent.begin(), unsent.begin() + sent);
    if (!unsent.empty()) continue;
    SetState(HttpConnectionState::RequestSent);
    Update([](Status& status) { status.request_sent = true; });
  }
}

void HttpConnection::OnReceive(int error) {
  if (error != 0) return Disconnect(HttpCloseReason::ReceiveError, error);
  if (transfer_.close_error) return ReadToTheEnd();
  if (ReadOnce() == ReadResult::Failed) Disconnect(HttpCloseReason::ReceiveError, WSAGetLastError());
}

HttpConnection::ReadResult HttpConnection::ReadOnce() {
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  paused_by_traffic_control_ = network.IsTrafficControl();
  transfer_.paused_by_limiter = status_.state == HttpConnectionState::ReceivingBody && IsDownloadOverBudget();
  if (paused_by_traffic_control_ || transfer_.paused_by_limiter) return ReadResult::Paused;

  const std::span<uint8_t> buffer = std::span{g_receive_buffer}.first(ClampReceiveSize(g_receive_buffer.size()));
  const int count = Receive(buffer);
  if (count == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return ReadResult::Failed;
  if (count <= 0) return ReadResult::Nothing;

  network.TrafficStat().AddHttpReceived(count);
  transfer_.last_activity = GetTickCount();
  OnData(buffer.first(count));
  return ReadResult::Data;
}

void HttpConnection::OnClose(int error) {
  if (closing_) return FinishClose(error);
  transfer_.close_error = error;
  ReadToTheEnd();
}

// The close event may overtake any amount of data. After a pause the tick comes back here.
void HttpConnection::ReadToTheEnd() {
  // What is read may end this socket by itself, with a failure or a redirect.
  while (transfer_.close_error) {
    const ReadResult result = ReadOnce();
    if (result == ReadResult::Paused) return;
    if (result == ReadResult::Failed && transfer_.close_error == 0) transfer_.close_error = WSAGetLastError();
    if (result != ReadResult::Data) return FinishClose(*transfer_.close_error);
  }
}

void HttpConnection::FinishClose(int error) {
  const HttpConnectionState state = status_.state;
  Log(L"closed, error code %d, api %d, state %d, downloaded %I64d, %d ms", error, status_.close_param, state,
      status_.body_received, transfer_.last_activity - status_.header_time.start.value_or(transfer_.last_activity));
  const bool in_good_order = error == 0 && state == HttpConnectionState::ReceivingBody;
  if (!closing_ && !in_good_order) return Disconnect(HttpCloseReason::ClosedByServer, error);
  MarkClosed(status_.close_reason, status_.close_param);
  Notify();
}

void HttpConnection::Disconnect(HttpCloseReason reason, int parameter) {
  // A failure of the proxy layer is followed by the failure of the connect; the first tells more.
  if (status_.close_reason != HttpCloseReason::None) return;
  Log(L"disconnected, reason %d, api %d, state %d, downloaded %I64d, %d ms", reason, parameter, status_.state,
      status_.body_received, GetTickCount() - status_.header_time.start.value_or(GetTickCount()));
  MarkClosed(reason, parameter);
  TaskQueue::PostEvent2(setup_.task_id, HttpMsgClosed, setup_.cid, static_cast<uint32_t>(reason));
  Notify();
}

void HttpConnection::MarkClosed(HttpCloseReason reason, int parameter) {
  AsyncSocket::Close();
  CAsyncNetwork::Instance().RemovePendingConnection(this);
  SetConnectState(ConnectState::Closed);
  transfer_.writable = false;
  transfer_.paused_by_limiter = false;
  transfer_.close_error.reset();
  paused_by_traffic_control_ = false;
  Update([&](Status& status) {
    status.state = HttpConnectionState::Closed;
    status.connected = false;
    status.close_reason = reason;
    status.close_param = parameter;
    status.connect_time.Finish();
    status.header_time.Finish();
    status.open_time.Finish();
  });
}

void HttpConnection::Notify() const {
  if (const HANDLE event = notify_event_) SetEvent(event);
}

int HttpConnection::OnTick(uint32_t now) {
  if (!transfer_.paused_by_limiter && !paused_by_traffic_control_) {
    CheckTimeouts(now);
  } else {
    // The silence is ours, not the server's.
    transfer_.last_activity = now;
    OnReceive(0);
  }
  return IsOpen() ? kKeepTicking : kStopTicking;
}

void HttpConnection::CheckTimeouts(uint32_t now) {
  // Signed, as the last activity may lie after the start of this tick.
  const auto elapsed = static_cast<int32_t>(now - transfer_.last_activity);
  const auto check = [&](uint32_t timeout_ms, HttpCloseReason reason) {
    if (timeout_ms != 0 && elapsed > int64_t{timeout_ms}) Disconnect(reason);
  };
  const Timeouts timeouts = timeouts_.Get();
  switch (GetState()) {
    case HttpConnectionState::Connecting:
      return check(timeouts.connect_ms, HttpCloseReason::ConnectTimeout);
    case HttpConnectionState::Sending:
      return check(timeouts.send_ms, HttpCloseReason::SendTimeout);
    case HttpConnectionState::RequestSent:
      return check(timeouts.response_ms, HttpCloseReason::HeaderTimeout);
    case HttpConnectionState::ReceivingBody:
      return check(timeouts.response_ms, HttpCloseReason::BodyTimeout);
    default:
      return;
  }
}

int HttpConnection::OnLayerCallback(SocketLayer* layer, LayerNotice kind, int value, int64_t value2) {
  if (layer == layer_.get() && kind == LayerNotice::Error) {
    const auto error = static_cast<ProxyLayerError>(value);
    Disconnect(CloseReasonOf(error), error == ProxyLayerError::ConnectFailed ? static_cast<int>(value2) : 0);
  }
  return 1;
}
