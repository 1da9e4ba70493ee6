// A running network thread, a stand-in for the task thread, and scripted servers on the loopback interface.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_handle.h"
#include "engine/core/queue/task_queue.h"
#include "engine/http/http_connection.h"
#include "tests/support/test_support.h"

inline constexpr uint32_t kLoopback = 0x0100007F;
inline constexpr uint32_t kPatienceMs = 60000;

// The server's end of one connection. Its calls block, and give what they have when the client hangs up.
class Client {
 public:
  explicit Client(SOCKET socket) : socket_(socket) {}

  std::string Read(size_t count);
  // With its body, if it has one.
  std::string ReadRequest();
  void Write(std::string_view data);
  void WaitForHangUp() { Read(SIZE_MAX); }
  // The close that follows the script resets the connection instead of ending it in good order.
  void ResetOnClose();

 private:
  SOCKET socket_;
};

// Runs the script for each connection, on a thread of its own, and closes the connection afterwards. Its clients must
// be gone when it is destroyed.
class LoopbackServer {
 public:
  using Script = std::function<void(Client&)>;

  explicit LoopbackServer(Script script);
  // Answers every request with this.
  explicit LoopbackServer(std::string response);
  ~LoopbackServer();

  uint16_t Port() const { return port_; }
  std::wstring Url(std::wstring_view path = L"/file") const;
  ProxyRecord AsProxy(ProxyAuthType auth_type, ProxyKind kind = ProxyKind::Http) const;

 private:
  void AcceptClients();

  Script script_;
  UniqueSocket listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
};

// What a server's threads saw.
class Transcript {
 public:
  void Add(std::string text);
  std::vector<std::string> Get() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

std::string Response(int status, std::string_view header_lines = "", std::string_view body = "");

// What a connection told the task thread.
struct Reports {
  int connects = 0;
  std::vector<int> statuses;
  std::optional<uint64_t> first_offset;
  std::string data;
  HttpCloseReason reason = HttpCloseReason::None;
};

class NetworkTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Init, connect and request.
  static void Request(HttpConnection& connection, const std::wstring& url, uint64_t begin = 0,
                      HttpBodyMode mode = HttpBodyMode::Download);
  static Reports AwaitClose(HttpConnection& connection);
  // Discards the messages before it.
  static KnlMsg AwaitMessage(KnlMsgType type);
};
