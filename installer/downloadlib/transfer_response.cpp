#include <algorithm>

#include "common/scope_exit.h"
#include "installer/downloadlib/transfer.h"

namespace {

// On a fast link a read never pends; the loop must still come round for progress, the other connections and a cancel.
constexpr int kReadsPerEvent = 16;

std::optional<std::string> QueryHeader(HINTERNET request, DWORD level) {
  char text[256];
  DWORD size = sizeof(text);
  if (!HttpQueryInfoA(request, level, text, &size, nullptr)) return std::nullopt;
  return std::string{text, size};
}

HttpPeerRecord QueryPeer(HINTERNET request) {
  INTERNET_DIAGNOSTIC_SOCKET_INFO socket_info{};
  DWORD size = sizeof(socket_info);
  HttpPeerRecord peer{.status = 0, .address_length = sizeof(peer.address)};
  if (!InternetQueryOptionA(request, INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, &socket_info, &size) ||
      getpeername(socket_info.Socket, &peer.address, &peer.address_length) != 0) {
    return {.status = static_cast<int32_t>(GetLastError())};
  }
  return peer;
}

}  // namespace

Transfer::Outcome Transfer::Process(Connection& connection, uint32_t& bytes) {
  if (!connection.request) return Outcome::AlreadyClosed;
  if (const DWORD error = requests_.TakeError(connection.sink)) return OnCompletionError(connection, error);
  if (!connection.request->headers_handled) {
    if (const auto refusal = ExamineHeaders(connection)) return *refusal;
    connection.request->headers_handled = true;
  }
  Server& server = *connection.request->server;
  server.answered_well = true;
  const Outcome outcome = ReadBody(connection, bytes);
  if (bytes > 0 && outcome != Outcome::RequestFailed) server.failures = 0;
  return outcome;
}

Transfer::Outcome Transfer::CountFailure(Server& server, DownloadError error) {
  server.CountFailure(error.code, settings_.failure_limit);
  error_ = std::move(error);
  return Outcome::RequestFailed;
}

Transfer::Outcome Transfer::OnCompletionError(Connection& connection, DWORD error) {
  constexpr DWORD kSettledMs = 10000;
  constexpr int kUsefulSpeed = 256;
  constexpr int kStuckFactor = 20;
  Server& server = *connection.request->server;
  const bool was_given_up = server.given_up;
  CountFailure(server, DownloadError(error, L"第%u连接的第%d个url下载数据失败", connection.Number(), server.Number()));
  // One stuck request says little about a server that has been fast before.
  if (error == ERROR_INTERNET_TIMEOUT && GetTickCount() - *connection.open_tick > kSettledMs &&
      server.best_average > kUsefulSpeed && connection.request->average_speed < server.best_average / kStuckFactor) {
    server.skip_once = true;
    server.given_up = was_given_up;
  }
  return Outcome::RequestFailed;
}

std::optional<Transfer::Outcome> Transfer::ExamineHeaders(Connection& connection) {
  const HINTERNET handle = connection.request->handle.Get();
  Server& server = *connection.request->server;
  server.peer = QueryPeer(handle);
  DWORD size = sizeof(server.last_status);
  if (!HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &server.last_status, &size, nullptr)) {
    return CountFailure(server, DownloadError(GetLastError(), L"第%u连接获取第%d个url返回码失败", connection.Number(),
                                              server.Number()));
  }
  if (server.last_status != HTTP_STATUS_OK && server.last_status != HTTP_STATUS_PARTIAL_CONTENT) {
    return OnErrorStatus(connection);
  }

  const ResponseExtent extent = ReadExtent({.content_length = QueryHeader(handle, HTTP_QUERY_CONTENT_LENGTH),
                                            .content_range = QueryHeader(handle, HTTP_QUERY_CONTENT_RANGE),
                                            .accept_ranges = QueryHeader(handle, HTTP_QUERY_ACCEPT_RANGES)});
  if (const auto refusal = CheckExtent(connection, extent)) return refusal;
  if (extent.length) stated_length_ = connection.request->start + *extent.length;
  if (awaiting_first_response_ && !laid_out_in_advance_) {
    if (content_length_ == 0) content_length_ = stated_length_;
    segments_[0].end = content_length_;
  }
  return std::nullopt;
}

Transfer::Outcome Transfer::OnErrorStatus(Connection& connection) {
  Server& server = *connection.request->server;
  const uint32_t status = server.last_status;
  error_ = {kErrorHttpStatus, L"第%u连接的第%d个url返回码为%u", connection.Number(), server.Number(), status};
  server.last_error = error_.code;

  if (status == HTTP_STATUS_REQUEST_TIMEOUT || status == HTTP_STATUS_SERVER_ERROR ||
      status == HTTP_STATUS_GATEWAY_TIMEOUT) {
    server.CountFailure(error_.code, settings_.failure_limit);
  } else if (status == HTTP_STATUS_DENIED || status == HTTP_STATUS_PROXY_AUTH_REQ) {
    if (!server.answered_well) AskForCredentials(connection);
  } else if (server.answered_well) {
    server.skip_once = true;
  } else if (awaiting_first_response_ && laid_out_in_advance_ && status / 100 == 4) {
    // The refusal may be of a range that was planned from a wrong length.
    status_.SetState(HttpObjectState::Restarting, server.host.c_str());
    return Outcome::RestartDownload;
  } else {
    status_.SetState(HttpObjectState::ServerGivenUp, server.host.c_str());
    server.GiveUp(error_.code);
  }
  return Outcome::RequestFailed;
}

void Transfer::AskForCredentials(Connection& connection) {
  constexpr DWORD kFlags =
      FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
  // Announced before looking at the exit event: a cancel either is seen here or sees the dialog.
  dialog_thread_ = GetCurrentThreadId();
  const ScopeExit dialog_closed{[this] { dialog_thread_ = 0; }};
  if (WaitForSingleObject(events_.exit.Get(), 0) != WAIT_TIMEOUT) throw CancelledByUser();
  const DWORD answer = InternetErrorDlg(settings_.owner, connection.request->handle.Get(),
                                        ERROR_INTERNET_INCORRECT_PASSWORD, kFlags, nullptr);
  if (answer == ERROR_INTERNET_FORCE_RETRY) return;

  if (answer == ERROR_INVALID_HANDLE) {
    error_ = {ERROR_INVALID_HANDLE, L"窗口句柄无效"};
  } else if (answer == ERROR_SUCCESS || answer == ERROR_CANCELLED) {
    error_ = {ERROR_CANCELLED, L"用户取消了密码输入"};
  } else {
    error_.code = static_cast<int>(answer);
  }
  connection.request->server->GiveUp(error_.code);
}

std::optional<Transfer::Outcome> Transfer::CheckExtent(Connection& connection, const ResponseExtent& extent) {
  Server& server = *connection.request->server;
  const uint64_t start = connection.request->start;
  const auto blame = [&](int code, const wchar_t* text) {
    error_ = {code, text, connection.Number(), server.Number()};
    server.last_error = code;
  };

  if (single_connection_) {
    if (extent.Fits(start, settings_.expected_size)) return std::nullopt;
    blame(kErrorLength, L"第%u连接的第%d个url返回长度信息不正确");
    server.length_problem = server.given_up = true;
    return Outcome::RequestFailed;
  }

  const bool ranges_usable = start == 0 || extent.supports_ranges;
  const bool length_usable = extent.length && extent.Fits(start, content_length_);
  if (ranges_usable && length_usable) return std::nullopt;
  if (!ranges_usable) {
    if (!extent.has_range_information) status_.SetState(HttpObjectState::NoRangeInformation, server.host.c_str());
    blame(kErrorNoRanges, L"第%u连接的第%d个url不支持随机访问");
    server.no_random_access = true;
  }
  if (!length_usable) {
    status_.SetState(extent.length ? HttpObjectState::WrongLength : HttpObjectState::NoLength, server.host.c_str());
    blame(kErrorLength, L"第%u连接的第%d个url没有返回长度信息");
    server.length_problem = true;
  }

  if (server.answered_well) return Outcome::NoRanges;
  if (std::ranges::any_of(servers_, [&](const Server& other) { return &other != &server && !other.given_up; })) {
    server.given_up = server.set_aside = true;
    return Outcome::RequestFailed;
  }
  return laid_out_in_advance_ && ranges_usable ? Outcome::RestartDownload : Outcome::NoRanges;
}

Transfer::Outcome Transfer::ReadBody(Connection& connection, uint32_t& bytes) {
  Request& request = *connection.request;
  Server& server = *request.server;
  DownloadSegment& segment = segments_[*connection.segment];
  Bytes& buffer = request.context->buffer;
  INTERNET_BUFFERSA& chunk = request.context->read;

  for (int i = 0; i < kReadsPerEvent; ++i) {
    // With IRF_NO_WAIT a pending read fills no buffer: its completion only says that data has come.
    chunk = {.dwStructSize = sizeof(chunk), .lpvBuffer = buffer.data(), .dwBufferLength = buffer.size()};
    if (!InternetReadFileExA(request.handle.Get(), &chunk, IRF_NO_WAIT, reinterpret_cast<DWORD_PTR>(request.context))) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) return Outcome::MoreToCome;
      return CountFailure(
          server, DownloadError(error, L"第%u连接读取第%d个url下载数据失败", connection.Number(), server.Number()));
    }
    if (chunk.dwBufferLength == 0) {
      if (segment.position < segment.end) return CountFailure(server, {kErrorTooLittleData, L"接收数据长度不足"});
      // The connection may yet be handed the next segment. No callback would then tell it that nothing more comes.
      SetEvent(connection.sink.event.Get());
      return Outcome::ResponseEnded;
    }

    file_.Write(segment.position, ByteSpan{buffer}.first(chunk.dwBufferLength));
    segment.position += chunk.dwBufferLength;
    bytes += chunk.dwBufferLength;
    if (content_length_ != 0 && segment.position > content_length_) {
      throw DownloadError{kErrorTooMuchData, L"第%u个url返回了比预期要长的数据", server.Number()}.SpoilsFile();
    }
  }
  SetEvent(connection.sink.event.Get());
  return Outcome::MoreToCome;
}
