// The status line and header lines of one HTTP response. Texts keep the bytes as they were received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "engine/http/name_value_pair.h"

class HttpResponseHeader {
 public:
  // Give it everything received so far, until IsComplete. False when the header block is malformed; a block whose end
  // has not arrived changes nothing.
  bool Parse(ByteSpan buffer);
  void Reset() { *this = {}; }

  // Names are compared whole, and like the value prefix without regard to case.
  std::optional<std::string> GetValue(std::string_view name) const;
  std::vector<NameValuePair> GetValues(std::string_view name) const;
  bool HasValue(std::string_view name, std::string_view value_prefix) const;

  bool IsComplete() const { return complete_; }
  // Including the blank line.
  size_t GetHeaderLength() const { return header_length_; }
  // -1 when the field holds no number.
  int GetStatusCode() const { return status_code_; }
  bool IsHttp11() const { return version_major_ == 1 && version_minor_ == 1; }
  bool IsKeepAlive() const { return keep_alive_; }

  // The length of the whole resource: the total of Content-Range where there is one, else Content-Length.
  bool HasContentLength() const { return has_length_; }
  uint64_t GetContentLength() const { return content_length_; }
  // The first and the last byte named by Content-Range.
  bool HasRange() const { return has_range_; }
  uint64_t GetRangeFrom() const { return range_from_; }
  uint64_t GetRangeTo() const { return range_to_; }
  // How many bytes follow this header, when it says so.
  std::optional<uint64_t> GetBodyLength() const;

  const std::string& GetDate() const { return date_; }
  const std::string& GetConnection() const { return connection_; }
  const std::string& GetLastModified() const { return last_modified_; }
  const std::string& GetContentType() const { return content_type_; }
  const std::string& GetServer() const { return server_; }
  const std::string& GetLocation() const { return location_; }
  const std::string& GetTransferEncoding() const { return transfer_encoding_; }
  const std::string& GetContentEncoding() const { return content_encoding_; }

  bool IsChunked() const;
  bool IsGzipped() const;

 private:
  static std::optional<size_t> FindLineEnd(std::string_view text);
  bool ParseStatusLine(std::string_view line);
  void ParseVersion(std::string_view line);
  bool AddHeaderLine(std::string_view line);
  void ExtractKnownHeaders();
  void ExtractContentRange(std::string_view value);

  bool complete_ = false;
  size_t header_length_ = 0;
  int status_code_ = 0;
  int version_major_ = 0;
  int version_minor_ = 0;
  bool has_length_ = false;
  bool has_range_ = false;
  bool keep_alive_ = false;
  uint64_t content_length_ = 0;
  uint64_t range_from_ = 0;
  uint64_t range_to_ = 0;
  std::string date_;
  std::string connection_;
  std::string last_modified_;
  std::string content_type_;
  std::string server_;
  std::string location_;
  std::string transfer_encoding_;
  std::string content_encoding_;
  std::vector<NameValuePair> lines_;
};
