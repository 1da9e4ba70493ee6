// Finds EngineNatType with the tests of RFC 3489. It runs from the callbacks of its two sockets: network thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/peer/nat/nat_type.h"
#include "engine/peer/nat/stun_message.h"
#include "engine/peer/nat/udp_socket.h"

// A test's number is the first byte of its transaction ids.
enum class StunTest : uint8_t {
  Plain = 1,
  ChangeIp = 2,
  ChangePort = 3,
  SecondServer = 10,
  Hairpin = 11,
};

// What the tests against one server have shown.
struct StunFindings {
  bool Answered(StunTest test) const { return answered.contains(test); }

  std::set<StunTest> answered;
  // Both of the server's addresses saw the same public address and port.
  bool same_mapping = false;
};

// A blocking UDP socket bound to an address in host order; empty when that fails.
UniqueSocket StunOpenPort(uint16_t port, uint32_t ip);

class CStunClient final : public UdpHandler {
 public:
  // What follows a detection.
  class Observer {
   public:
    // After the detection that the engine's login began, whatever its result.
    virtual void OnFirstDetectionEnded() = 0;
    // After a later one, if it found the type.
    virtual void OnNatTypeFound() = 0;

   protected:
    ~Observer() = default;
  };

  static CStunClient& Instance();
  static NatType ComputeNatClass(const StunFindings& findings, bool mapped_address_is_local);

  void SetObserver(Observer* observer) { observer_ = observer; }
  void Start(bool from_login);
  // Abandons a running detection without telling the observer.
  void CloseSockets();

  // This host's public address in host order, as last seen by a STUN server; 0 when there is none.
  uint32_t GetMappedIp() const { return mapped_.ip; }

  int OnUdpTick(uint32_t now) override;
  void OnUdpDatagram(ByteSpan datagram, const sockaddr_in& sender) override;
  void OnUdpPosted(std::unique_ptr<PostedRecord> record, int operation) override;

 private:
  // The tests against one server.
  struct Round {
    std::optional<StunAddress> server;
    StunAddress changed_address;
    StunFindings findings;
    std::set<StunTransactionId> sent_ids;
    int passes = 0;
    uint32_t last_tick = 0;
    uint32_t last_pass_tick = 0;
    bool done = false;
  };

  std::shared_ptr<UdpSocket> OpenSocket(uint16_t port);
  void ResolveServer(const std::string& name);
  void RetryPublicServer();
  void OnServerResolved(StunAddress server);

  void SendTests();
  void SendTest(StunTest test, UdpSocket& socket, StunAddress destination, uint32_t change_flags = 0);
  Bytes BuildRequest(StunTest test, uint32_t change_flags);
  void OnAnswer(StunTest test, const StunMessage& answer);
  bool AllAnswered() const;

  void ClassifyNat();
  void PostDone();
  void Finish();

  Observer* observer_ = nullptr;
  // Shared with the resolver threads that post their answers through them.
  std::shared_ptr<UdpSocket> socket_a_;
  // Only ever sends to the server's first address, so that an answer from elsewhere proves that the NAT lets it in.
  std::shared_ptr<UdpSocket> socket_b_;
  Round round_;
  StunAddress mapped_;
  bool running_ = false;
  bool public_server_tried_ = false;
  bool from_login_ = true;
};
