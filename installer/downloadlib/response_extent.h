// Which bytes of the file a response says it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ResponseHeaders {
  std::optional<std::string> content_length;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
};

struct ResponseExtent {
  // Whether the response runs from `start` to the end of a file of `file_length` bytes (0: any length).
  bool Fits(uint64_t start, uint64_t file_length) const;

  bool has_range_information = false;
  bool supports_ranges = false;
  std::optional<uint64_t> length;
  // From a Content-Range.
  std::optional<uint64_t> first;
  std::optional<uint64_t> total;
};

ResponseExtent ReadExtent(const ResponseHeaders& headers);
