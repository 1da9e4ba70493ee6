// A socket behind a ProxySocketLayer that writes down what happens to it, such as "connect 0, write, read hello".
#pragma once

#include <string>

#include "common/format.h"
#include "engine/http/proxy/proxy_socket_layer.h"
#include "engine/net/async_network.h"

class LayeredSocket final : public AsyncSocket {
 public:
  LayeredSocket(ProxyLayerKind kind, std::string host, uint16_t port, std::string user = "") {
    layer_.SetProxyAuth(kind, std::move(host), port, std::move(user), "pw");
    AddLayer(&layer_);
    CAsyncNetwork::Instance().CreateSocket(this, 0, SOCK_STREAM);
  }
  ~LayeredSocket() override { CAsyncNetwork::Instance().CloseSocket(this); }

  std::string Events() const {
    std::string events;
    CAsyncNetwork::Instance().Run([&] { events = events_; });
    return events;
  }
  bool HasEnded() const { return ended_; }

 private:
  void Note(const std::string& event, bool ends) {
    events_ += (events_.empty() ? "" : ", ") + event;
    if (ends) ended_ = true;
  }

  void OnConnect(int error) override { Established(Format("connect %d", error), error); }
  void OnAccept(int error) override { Established(Format("accept %d", error), error); }
  void Established(const std::string& event, int error) {
    established_ = error == 0;
    Note(event, error != 0);
  }

  // Winsock's own notices, before and after the layer's, come as they please.
  void OnSend(int) override {
    if (established_ && !std::exchange(writable_, true)) Note("write", false);
  }
  void OnReceive(int) override {
    uint8_t part[256];
    for (int count; (count = Receive(part)) > 0;) received_ += AsText(ByteSpan{part}.first(count));
  }
  void OnClose(int) override {
    OnReceive(0);
    Note("read " + received_, true);
  }

  int OnLayerCallback(SocketLayer*, LayerNotice kind, int value, int64_t parameter) override {
    if (kind != LayerNotice::Error) return 1;
    const auto code = static_cast<ProxyLayerError>(value);
    const sockaddr_in bound = ProxySocketLayer::BoundAddress(parameter);
    Note(code == ProxyLayerError::Bound ? Format("bound %s:%d", DottedIp(bound), HostPort(bound))
                                        : Format("error %d", code),
         code == ProxyLayerError::NameNotSupported);
    return 1;
  }

  ProxySocketLayer layer_;
  std::string events_;
  std::string received_;
  bool established_ = false;
  bool writable_ = false;
  std::atomic<bool> ended_ = false;
};
