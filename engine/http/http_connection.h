// One HTTP/1.1 request on one TCP connection, directly or through a proxy. It follows redirects and answers a proxy's
// challenge by itself, and reports to the task thread with HttpMsgConnected, HttpMsgHeader, HttpMsgData and
// HttpMsgClosed. A server that closes in good order after the header is not reported.
//
// The public operations are the owner's, on any one thread; the queries give copies. All else runs on the network
// thread. The order of use is SetProxy, Init, AsyncConnect, StartRequest or Post, Close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "engine/core/util/guarded.h"
#include "engine/http/body_skipper.h"
#include "engine/http/http_close_reason.h"
#include "engine/http/http_url.h"
#include "engine/http/proxy/proxy_types.h"
#include "engine/http/response_header.h"
#include "engine/http/server_tags.h"
#include "engine/net/async_socket.h"
#include "engine/net/pending_connection.h"

class ProxyAuthenticator;
class ProxySocketLayer;

enum class HttpConnectionState {
  Initialised = 0,
  Connecting = 2,
  Connected = 3,
  Sending = 4,
  RequestSent = 5,
  ReceivingBody = 6,
  Closed = 7,
};

enum class HttpBodyMode {
  Download,  // posted as HttpMsgData
  InMemory,  // kept for ReadBody
};

class HttpConnection final : public AsyncSocket, public PendingConnection {
 public:
  HttpConnection();
  ~HttpConnection() override;

  // False once the socket exists. A record without a proxy changes nothing.
  bool SetProxy(const ProxyRecord& proxy);
  // 0 is no time-out.
  void SetTimeout(uint32_t connect_ms, uint32_t send_ms, uint32_t response_ms);
  // These five must come before the request.
  void SetUserAgent(std::wstring_view user_agent);
  void SetReferer(std::wstring_view referer);
  void SetMaxBodySize(uint64_t bytes) { setup_.max_body_size = bytes; }
  void SetFollowRedirect(bool follow) { setup_.follow_redirects = follow; }
  // Signalled when a header has been accepted and when the connection closes. The event stays the caller's.
  void SetNotifyEvent(HANDLE event) { notify_event_ = event; }

  // When one of these fails the connection has closed, and said why.
  bool Init(const std::wstring& url, uint64_t file_length, uint32_t task_id, uint32_t cid);
  // `ip` is in network order. Without one the connection goes by the URL's host name.
  bool AsyncConnect(uint32_t ip = 0);
  // Only looks the host up and logs the answer.
  bool AsyncConnectByName();
  // The request goes out once the socket is connected. The server is asked for everything from `range_begin` on; when
  // it sends the whole file instead, what comes before is skipped.
  bool StartRequest(uint64_t range_begin, uint64_t range_end, HttpBodyMode mode);
  bool Post(std::span<const NameValuePair> form);
  // Returns when the network thread has let go of the connection. No HttpMsgClosed follows.
  void Close() override;
  // Closes, and makes the object fit for another Init.
  void Reset();

  HttpConnectionState GetState() const { return Read(&Status::state); }
  bool IsConnected() const { return Read(&Status::connected); }
  // Whether the whole request went out to the server that answers now; a redirect starts a new one.
  bool HasSentRequest() const { return Read(&Status::request_sent); }
  // How long the socket to the server that answers now has been connected, up to its close; 0 before the connect.
  uint32_t GetOpenMs() const { return Read(&Status::open_time).Duration(); }
  bool IsPausedByTrafficControl() const { return paused_by_traffic_control_; }
  HttpCloseReason GetCloseReason() const { return Read(&Status::close_reason); }
  int GetCloseParam() const { return Read(&Status::close_param); }
  uint32_t GetConnectMs() const { return Read(&Status::connect_time).Duration(); }
  uint32_t GetHeaderMs() const { return Read(&Status::header_time).Duration(); }

  // These follow a redirect. The address is in network order.
  std::wstring GetUrl() const { return Read(&Status::url); }
  std::string GetHost() const { return Read(&Status::target).host; }
  uint16_t GetPort() const { return Read(&Status::target).port; }
  uint32_t GetIp() const { return Read(&Status::ip); }
  // The Location of each redirect so far, oldest first.
  std::vector<std::string> GetRedirectUrls() const { return Read(&Status::locations); }
  std::string GetRedirectUrl() const;
  uint32_t GetRedirectCount() const { return GetRedirectUrls().size(); }

  // These tell of the last response, and stay as they are once it is there. A followed redirect or an answered
  // challenge never shows in them.
  int GetStatusCode() const { return Read(&Status::header)->GetStatusCode(); }
  std::optional<uint64_t> GetContentLength() const;
  bool HasHeaderValue(std::string_view name, std::string_view value_prefix) const;
  // Each line of that name as "[name___value]".
  std::string GetHeaderValue(std::string_view name) const;
  ServerTags GetServerTags() const { return Read(&Status::tags); }

  uint64_t GetRangeBegin() const { return Read(&Status::range_begin); }
  uint64_t GetRangeEnd() const { return Read(&Status::range_end); }
  // Of the body; the skipped bytes are among the received ones.
  uint64_t GetReceivedBytes() const { return Read(&Status::body_received); }
  uint64_t GetSkippedBytes() const { return Read(&Status::body_skipped); }
  uint64_t GetMaxBodySize() const { return setup_.max_body_size; }
  // Never for a response without a length.
  bool IsBodyComplete() const;
  // Takes up to `count` bytes from the front of the in-memory body.
  Bytes ReadBody(size_t count);

 private:
  struct TimeSpan {
    std::optional<uint32_t> start;
    std::optional<uint32_t> end;

    static TimeSpan Begin() { return {GetTickCount()}; }
    void Finish();
    uint32_t Duration() const;
  };

  struct Timeouts {
    uint32_t connect_ms = 0;
    uint32_t send_ms = 0;
    uint32_t response_ms = 0;
  };

  // Written by the owner before it posts the work that needs it.
  struct Setup {
    uint32_t task_id = 0;
    uint32_t cid = 0;
    ProxyRecord proxy;
    std::string user_agent;
    std::string referer;
    HttpBodyMode body_mode = HttpBodyMode::Download;
    uint64_t max_body_size = 1 << 20;
    bool follow_redirects = true;
    std::optional<std::string> form_body;
  };

  // What the owner may ask about. Changed under the lock; the network thread reads it without.
  struct Status {
    HttpConnectionState state = HttpConnectionState::Closed;
    bool connected = false;
    bool request_sent = false;
    HttpCloseReason close_reason = HttpCloseReason::None;
    int close_param = 0;
    std::wstring url;
    HttpUrl target;
    uint32_t ip = 0;
    std::vector<std::string> locations;
    std::shared_ptr<const HttpResponseHeader> header = std::make_shared<HttpResponseHeader>();
    ServerTags tags;
    uint64_t range_begin = 0;
    uint64_t range_end = 0;
    uint64_t body_received = 0;
    uint64_t body_skipped = 0;
    Bytes body;
    TimeSpan connect_time;
    TimeSpan header_time;
    TimeSpan open_time;
  };

  // The state of one socket; a redirect starts a new one.
  struct Transfer {
    bool writable = false;
    bool paused_by_limiter = false;
    bool challenge_received = false;
    bool proxy_keep_alive = false;
    // Set from the close event until everything that came before it has been read.
    std::optional<int> close_error;
    Bytes unsent;
    Bytes header_bytes;
    BodySkipper challenge_body;
    uint64_t bytes_to_skip = 0;
    uint32_t last_activity = 0;
    TimeSpan queue_time;
  };

  enum class ReadResult { Data, Nothing, Paused, Failed };

  template <typename Field>
  Field Read(Field Status::*field) const {
    const std::lock_guard lock{mutex_};
    return status_.*field;
  }
  template <typename Change>
  void Update(Change change) {
    const std::lock_guard lock{mutex_};
    change(status_);
  }

  void OnPostedConnect(const sockaddr_in& address) override;
  void OnPostedConnectByName(const std::wstring& host) override;
  void OnHostResolved(int error, std::span<const uint32_t> addresses) override;
  void StartConnect() override;
  void OnConnect(int error) override;
  void OnPostedSend(Bytes data, int flag) override;
  void OnSend(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;
  int OnTick(uint32_t now) override;
  int OnLayerCallback(SocketLayer* layer, LayerNotice kind, int value, int64_t value2) override;

  bool AddProxyLayer();
  bool OpenSocket();
  bool PostRequest();
  std::optional<Bytes> BuildRequest(std::string_view challenge = {});
  bool AddProxyAuthorization(std::string_view challenge, std::string& line);
  void BuildMultipartBody(std::span<const NameValuePair> form);
  bool FailForOwner(HttpCloseReason reason);

  void SetState(HttpConnectionState state);
  void ConnectToAddress();
  void ConnectToName();
  void CheckConnectStarted(bool started);
  void SendPending();
  ReadResult ReadOnce();
  void ReadToTheEnd();
  void FinishClose(int error);
  void CheckTimeouts(uint32_t now);
  void Disconnect(HttpCloseReason reason, int parameter = 0);
  void MarkClosed(HttpCloseReason reason, int parameter);
  void Notify() const;

  void OnData(ByteSpan data);
  ByteSpan OnHeader(ByteSpan data);
  void OnInvalidHeader();
  void ParseServerTags(const HttpResponseHeader& header);
  void Publish(const HttpResponseHeader& header);
  void OnAcceptedHeader(const HttpResponseHeader& header);
  void OnRedirectHeader(const HttpResponseHeader& header);
  void OnRedirect(const std::string& location);
  std::optional<std::string> FindChallenge(const HttpResponseHeader& header) const;
  void ClearRequest(const HttpResponseHeader& header, std::string_view challenge);
  void OnBodyData(ByteSpan data);

  template <typename... Args>
  void Log(std::wstring_view format, const Args&... args) const {
    LogList(format, {FormatArg(args)...});
  }
  // Puts the ids, the host and its address in front.
  void LogList(std::wstring_view format, FormatArgs args) const;

  Setup setup_;
  Guarded<Timeouts> timeouts_;
  std::atomic<HANDLE> notify_event_ = nullptr;
  std::atomic<bool> closing_ = false;
  std::atomic<bool> paused_by_traffic_control_ = false;

  mutable std::mutex mutex_;
  Status status_;

  Transfer transfer_;
  uint32_t consecutive_redirects_ = 0;
  std::unique_ptr<ProxySocketLayer> layer_;
  std::unique_ptr<ProxyAuthenticator> authenticator_;
};
