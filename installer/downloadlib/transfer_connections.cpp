#include <algorithm>

#include "installer/downloadlib/transfer.h"

namespace {

// A deferred opening is retried at the first wait time-out once this has passed.
constexpr DWORD kDeferredRetryMs = 2000;

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                                INTERNET_FLAG_PRAGMA_NOCACHE;

bool AddHeader(HINTERNET request, const std::string& line) {
  return HttpAddRequestHeadersA(request, line.c_str(), line.size(), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
}

}  // namespace

void Transfer::Open(Connection& connection, size_t segment, DWORD delay_ms) {
  if (!TryOpen(connection, segment, delay_ms)) ThrowIfNoneActive();
}

void Transfer::Reopen(Connection& connection, size_t segment) {
  // Without ranges a new response begins at byte 0.
  if (single_connection_) {
    Restart(true);
  } else {
    Open(connection, segment);
  }
}

void Transfer::OpenUnownedSegments() {
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (!segments_[i].IsComplete() && segments_[i].owner == kNoOwner && !connections_[i].segment) {
      Open(connections_[i], i);
    }
  }
}

void Transfer::OpenDeferred() {
  for (Connection& connection : connections_) {
    if (connection.IsDeferred()) Open(connection, *connection.segment, kDeferredRetryMs);
  }
}

bool Transfer::TryOpen(Connection& connection, size_t segment, DWORD delay_ms) {
  const bool complete = segments_[segment].IsComplete();
  Close(connection, complete ? CloseReason::Overtaken : CloseReason::Displaced);
  if (complete) return true;
  if (connection.open_tick && GetTickCount() - *connection.open_tick < delay_ms) {
    Assign(connection, segment);
    return true;
  }

  while (Server* server = ChooseServer()) {
    const DWORD now = GetTickCount();
    if (const DWORD error = SendRequest(connection, *server, segments_[segment].position)) {
      Close(connection, CloseReason::Abandoned);
      server->GiveUp(error);
      error_ = DownloadError(error, L"第%u连接的第%d个url下载数据失败", connection.Number(), server->Number());
      continue;
    }
    if (!connection.timing) connection.timing = {.server = server->index, .start_tick = now};
    connection.open_tick = now;
    Assign(connection, segment);
    return true;
  }
  return false;
}

Server* Transfer::ChooseServer() {
  for (Server& server : servers_) {
    int64_t sum = 0;
    int count = 0;
    for (const Connection& connection : connections_) {
      if (!connection.IsReceiving() || connection.request->server != &server) continue;
      sum += connection.request->current_speed;
      ++count;
    }
    if (count > 0) server.ranking = std::max(server.ranking, static_cast<int>(sum / count));
  }

  // With every server given up, the failure that finished off the last one is the better explanation.
  const std::vector<Server*> order = RankServers(servers_);
  if (order.front()->given_up) return nullptr;
  error_ = {kErrorNoServer, L"找不到有效的服务器"};
  for (Server* server : order) {
    if (std::exchange(server->skip_once, false)) continue;
    if (server->given_up) break;
    if (!server->connection) server->connection = ConnectToServer(session_.Get(), server->host, server->port);
    if (!server->connection) {
      server->GiveUp(GetLastError());
      continue;
    }
    for (Server& other : servers_) other.skip_once = false;
    ++server->times_chosen;
    error_ = {};
    return server;
  }
  return nullptr;
}

DWORD Transfer::SendRequest(Connection& connection, Server& server, uint64_t start) {
  RequestPool::Context* context = requests_.Take(connection.sink, events_.exit.Get());
  if (!context) throw CancelledByUser();
  const char* accepted_types[] = {"*/*", nullptr};
  const HINTERNET handle = HttpOpenRequestA(server.connection.Get(), "GET", server.object.c_str(), "HTTP/1.1", nullptr,
                                            accepted_types, kRequestFlags | (server.secure ? INTERNET_FLAG_SECURE : 0),
                                            reinterpret_cast<DWORD_PTR>(context));
  if (!handle) {
    const DWORD error = GetLastError();
    RequestPool::Return(*context);
    return error;
  }
  connection.request = {.handle = UniqueInternet{handle}, .context = context, .server = &server, .start = start};

  std::vector<std::string> lines = settings_.extra_headers;
  if (start > 0) lines.insert(lines.begin(), Format("Range: bytes=%I64u-\r\n", start));
  if (!server.host_value.empty()) lines.push_back(Format("Host: %s\r\n", server.host_value));
  for (const std::string& line : lines) {
    if (!AddHeader(handle, line)) return GetLastError();
  }

  if (HttpSendRequestA(handle, nullptr, 0, nullptr, 0)) {
    // No callback follows a request that completed at once.
    SetEvent(connection.sink.event.Get());
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  return error == ERROR_IO_PENDING ? ERROR_SUCCESS : error;
}

void Transfer::Assign(Connection& connection, size_t segment) {
  if (connection.segment) segments_[*connection.segment].owner = kNoOwner;
  connection.segment = segment;
  segments_[segment].owner = connection.index;
}

void Transfer::Close(Connection& connection, CloseReason reason) {
  if (connection.segment) segments_[*connection.segment].owner = kNoOwner;
  connection.segment.reset();
  if (!connection.request) return;
  requests_.Detach(*connection.request->context);
  if (auto& timing = connection.timing; timing && !timing->close_tick) {
    timing->ticks = connection.sink.ticks;
    timing->close_tick = GetTickCount();
    timing->reason = reason;
  }
  connection.request.reset();
}

void Transfer::CloseAll(CloseReason reason) {
  for (Connection& connection : connections_) Close(connection, reason);
}

void Transfer::ThrowIfNoneActive() const {
  if (std::ranges::none_of(connections_, [](const Connection& c) { return c.segment.has_value(); })) throw error_;
}
