#include "tests/engine/http/loopback.h"

#include "common/text.h"
#include "engine/core/config/policy.h"
#include "engine/net/async_network.h"

std::string Client::Read(size_t count) {
  std::string data;
  char part[4096];
  while (data.size() < count) {
    const int received = recv(socket_, part, std::min(sizeof part, count - data.size()), 0);
    if (received <= 0) break;
    data.append(part, received);
  }
  return data;
}

std::string Client::ReadRequest() {
  constexpr std::string_view kLength = "Content-Length: ";
  std::string request;
  char part[4096];
  while (request.find("\r\n\r\n") == request.npos) {
    const int received = recv(socket_, part, sizeof part, 0);
    if (received <= 0) return request;
    request.append(part, received);
  }
  const size_t at = request.find(kLength);
  const size_t body = at == request.npos ? 0 : LeadingInt(request.substr(at + kLength.size()));
  return request + Read(request.find("\r\n\r\n") + 4 + body - request.size());
}

void Client::Write(std::string_view data) { send(socket_, data.data(), data.size(), 0); }

void Client::ResetOnClose() {
  const linger abortive{.l_onoff = 1, .l_linger = 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
}

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)), listener_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address = NetworkAddress(INADDR_ANY, 0);
  int length = sizeof address;
  EXPECT_EQ(bind(listener_.Get(), AsSockaddr(&address), length), 0);
  EXPECT_EQ(listen(listener_.Get(), SOMAXCONN), 0);
  getsockname(listener_.Get(), AsSockaddr(&address), &length);
  port_ = HostPort(address);
  acceptor_ = std::thread{&LoopbackServer::AcceptClients, this};
}

LoopbackServer::LoopbackServer(std::string response)
    : LoopbackServer([response](Client& client) {
        if (!client.ReadRequest().empty()) client.Write(response);
      }) {}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  const UniqueSocket waker{socket(AF_INET, SOCK_STREAM, 0)};
  const sockaddr_in address = NetworkAddress(kLoopback, htons(port_));
  connect(waker.Get(), AsSockaddr(&address), sizeof address);
  acceptor_.join();
}

void LoopbackServer::AcceptClients() {
  std::vector<std::jthread> servers;
  for (;;) {
    UniqueSocket accepted{accept(listener_.Get(), nullptr, nullptr)};
    if (!accepted || stopping_) return;
    servers.emplace_back([this, socket = std::move(accepted)]() mutable {
      Client client{socket.Get()};
      script_(client);
      socket.Reset();
    });
  }
}

std::wstring LoopbackServer::Url(std::wstring_view path) const { return Format(L"http://127.0.0.1:%d%s", port_, path); }

ProxyRecord LoopbackServer::AsProxy(ProxyAuthType auth_type, ProxyKind kind) const {
  return {kind, auth_type, L"127.0.0.1", port_, L"user", L"secret"};
}

void Transcript::Add(std::string text) {
  const std::lock_guard lock{mutex_};
  texts_.push_back(std::move(text));
}

std::vector<std::string> Transcript::Get() const {
  const std::lock_guard lock{mutex_};
  return texts_;
}

std::string Response(int status, std::string_view header_lines, std::string_view body) {
  return Format("HTTP/1.1 %d X\r\n%sContent-Length: %d\r\n\r\n", status, header_lines, body.size()).append(body);
}

void NetworkTest::SetUp() {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  ActivePolicy.Assign(DefaultPolicy());
  ActivePolicy.Set(Policy::HTTPTIMEOUT, 30);
  ASSERT_TRUE(TaskQueue::Open());
  ASSERT_TRUE(CAsyncNetwork::Instance().Start());
}

void NetworkTest::TearDown() {
  CAsyncNetwork::Instance().Stop();
  CAsyncNetwork::Instance().WaitStopped();
  TaskQueue::Close();
}

void NetworkTest::Request(HttpConnection& connection, const std::wstring& url, uint64_t begin, HttpBodyMode mode) {
  ASSERT_TRUE(connection.Init(url, 0, 1, 7));
  ASSERT_TRUE(connection.AsyncConnect());
  ASSERT_TRUE(connection.StartRequest(begin, begin + 1000, mode));
}

Reports NetworkTest::AwaitClose(HttpConnection& connection) {
  EXPECT_TRUE(WaitUntil([&] { return connection.GetState() == HttpConnectionState::Closed; }, kPatienceMs));
  connection.Close();
  Reports reports;
  while (const std::optional<KnlMsg> message = TaskQueue::Take(0)) {
    if (message->type == HttpMsgConnected) ++reports.connects;
    if (message->type == HttpMsgHeader) reports.statuses.push_back(message->p2);
    if (message->type == HttpMsgClosed) reports.reason = static_cast<HttpCloseReason>(message->p2);
    if (message->type != HttpMsgData) continue;
    if (!reports.first_offset) reports.first_offset = message->p2;
    EXPECT_EQ(message->p2, *reports.first_offset + reports.data.size());
    reports.data += AsText(message->data.View());
  }
  return reports;
}

KnlMsg NetworkTest::AwaitMessage(KnlMsgType type) {
  while (std::optional<KnlMsg> message = TaskQueue::Take(kPatienceMs)) {
    if (message->type == type) return std::move(*message);
  }
  ADD_FAILURE() << "no message of type " << type;
  return {};
}
