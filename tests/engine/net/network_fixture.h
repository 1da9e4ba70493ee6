// For tests of code that lives on the network thread.
#pragma once

#include <functional>

#include "engine/net/async_network.h"
#include "tests/support/test_support.h"

class NetworkFixture : public testing::Test {
 protected:
  NetworkFixture() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    EXPECT_TRUE(network.Start());
  }
  ~NetworkFixture() override {
    network.Stop();
    network.WaitStopped();
  }

  // The condition is evaluated on the network thread, so it may look at whatever belongs to that.
  [[nodiscard]] bool Eventually(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      bool holds = false;
      network.Run([&] { holds = condition(); });
      return holds;
    });
  }

  // Returns when everything posted so far has been handled, and then that many whole ticks have run.
  void AwaitTicks(int count = 1) {
    struct Counter : AsyncSocket {
      void OnPostedSend(Bytes, int) override { CAsyncNetwork::Instance().AddTickSocket(this); }
      int OnTick(uint32_t) override {
        ++ticks;
        return kKeepTicking;
      }
      int ticks = 0;
    } counter;
    network.AddSocket(&counter);
    network.PostSend(&counter, {});
    EXPECT_TRUE(Eventually([&] { return counter.ticks >= count; }));
    network.CloseSocket(&counter);
  }

  CAsyncNetwork& network = CAsyncNetwork::Instance();
};

// A blocking socket that plays the other end. Addresses are in host order.
class PlainSocket {
 public:
  explicit PlainSocket(UniqueSocket handle) : handle_(std::move(handle)) {
    const DWORD timeout_ms = 30000;
    setsockopt(handle_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
  }
  // A stream socket listens.
  explicit PlainSocket(int type, uint32_t ip = INADDR_LOOPBACK, uint16_t port = 0)
      : PlainSocket(UniqueSocket{socket(AF_INET, type, 0)}) {
    const sockaddr_in address = HostAddress(ip, port);
    EXPECT_EQ(bind(handle_.Get(), AsSockaddr(&address), sizeof(address)), 0) << WSAGetLastError();
    if (type == SOCK_STREAM) listen(handle_.Get(), SOMAXCONN);
  }

  static PlainSocket ConnectedTo(const sockaddr_in& address) {
    PlainSocket client{UniqueSocket{socket(AF_INET, SOCK_STREAM, 0)}};
    EXPECT_EQ(connect(client.handle_.Get(), AsSockaddr(&address), sizeof(address)), 0) << WSAGetLastError();
    return client;
  }

  sockaddr_in Address() const {
    sockaddr_in address{};
    int length = sizeof(address);
    getsockname(handle_.Get(), AsSockaddr(&address), &length);
    return address;
  }

  bool Readable(long timeout_seconds = 0) const {
    fd_set set{1, {handle_.Get()}};
    timeval timeout{timeout_seconds, 0};
    return select(0, &set, nullptr, nullptr, &timeout) == 1;
  }

  PlainSocket Accept() {
    const bool called = Readable(30);
    EXPECT_TRUE(called);
    return PlainSocket{UniqueSocket{called ? accept(handle_.Get(), nullptr, nullptr) : INVALID_SOCKET}};
  }

  void Send(ByteSpan data) { EXPECT_EQ(send(handle_.Get(), AsText(data).data(), data.size(), 0), std::ssize(data)); }
  void SendTo(ByteSpan data, const sockaddr_in& to) {
    EXPECT_EQ(sendto(handle_.Get(), AsText(data).data(), data.size(), 0, AsSockaddr(&to), sizeof(to)),
              std::ssize(data));
  }

  // One datagram, or what a stream has; empty at its end.
  Bytes Receive(size_t most = 65536) {
    Bytes data(most);
    data.resize(std::max(0, recv(handle_.Get(), reinterpret_cast<char*>(data.data()), data.size(), 0)));
    return data;
  }

  void Close() { handle_.Reset(); }

 private:
  UniqueSocket handle_;
};
