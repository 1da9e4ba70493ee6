#include "engine/http/response_header.h"

#include <algorithm>
#include <climits>

#include "common/text.h"

namespace {

constexpr std::string_view kBlankLine = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr size_t kShortestStatusLine = 9;
constexpr int kNotANumber = -1;

std::string_view TrimChar(std::string_view text, char blank) { return Trim(text, {&blank, 1}); }

std::string_view WithoutLineEnd(std::string_view line) {
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A number that overflowed could come out as an accepted status.
void AppendDigit(int& number, char digit) {
  const bool usable = number != kNotANumber && number < INT_MAX / 10;
  number = usable ? number * 10 + (digit - '0') : kNotANumber;
}

bool IsLeadingPartOf(std::string_view part, std::string_view word) {
  return !part.empty() && StartsWithNoCase(word, part);
}

}  // namespace

bool HttpResponseHeader::Parse(ByteSpan buffer) {
  std::string_view text = AsText(buffer);
  const size_t end = text.find(kHeaderEnd);
  if (end == text.npos) return true;
  Reset();

  std::optional<size_t> length = FindLineEnd(text);
  if (!length || !ParseStatusLine(text.substr(0, *length))) return false;
  for (;;) {
    text.remove_prefix(*length);
    length = FindLineEnd(text);
    if (!length) return false;
    const std::string_view line = text.substr(0, *length);
    if (line == kBlankLine) break;
    if (!AddHeaderLine(WithoutLineEnd(line))) return false;
  }

  complete_ = true;
  header_length_ = end + kHeaderEnd.size();
  ExtractKnownHeaders();
  return true;
}

std::optional<std::string> HttpResponseHeader::GetValue(std::string_view name) const {
  for (const NameValuePair& line : lines_) {
    if (EqualsNoCase(line.name, name)) return line.value;
  }
  return std::nullopt;
}

std::vector<NameValuePair> HttpResponseHeader::GetValues(std::string_view name) const {
  std::vector<NameValuePair> matches;
  for (const NameValuePair& line : lines_) {
    if (EqualsNoCase(line.name, name)) matches.push_back(line);
  }
  return matches;
}

bool HttpResponseHeader::HasValue(std::string_view name, std::string_view value_prefix) const {
  return std::ranges::any_of(lines_, [&](const NameValuePair& line) {
    return EqualsNoCase(line.name, name) && StartsWithNoCase(line.value, value_prefix);
  });
}

std::optional<uint64_t> HttpResponseHeader::GetBodyLength() const {
  if (has_range_) return range_to_ >= range_from_ ? range_to_ - range_from_ + 1 : 0;
  if (has_length_) return content_length_;
  return std::nullopt;
}

bool HttpResponseHeader::IsChunked() const {
  return std::ranges::any_of(GetValues("Transfer-Encoding"), [](const NameValuePair& line) {
    return FindNoCase(line.value, "chunked") != std::string::npos || IsLeadingPartOf(line.value, "chunked");
  });
}

bool HttpResponseHeader::IsGzipped() const { return IsLeadingPartOf(content_encoding_, "gzip"); }

std::optional<size_t> HttpResponseHeader::FindLineEnd(std::string_view text) {
  const size_t end = text.find_first_of(std::string_view{"\n\0", 2});
  if (end == text.npos) return std::nullopt;
  return end + 1;
}

bool HttpResponseHeader::ParseStatusLine(std::string_view line) {
  if (line.size() < kShortestStatusLine || !StartsWithNoCase(line, "HTTP/")) return false;
  ParseVersion(line);
  return true;
}

void HttpResponseHeader::ParseVersion(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  line.remove_prefix(line.find('/') + 1);

  int* field = &version_major_;
  for (const char c : line) {
    if (field == &version_major_ && (c == '.' || c == ' ')) {
      field = &version_minor_;
    } else if (field == &version_minor_ && c == ' ') {
      field = &status_code_;
    } else if (c >= '0' && c <= '9') {
      AppendDigit(*field, c);
    } else if (status_code_ != 0) {
      return;
    } else if (std::string_view{" \t\v\f"}.find(c) == line.npos) {
      *field = kNotANumber;
    }
  }
}

bool HttpResponseHeader::AddHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == line.npos) return true;
  const std::string_view name = TrimChar(line.substr(0, colon), ' ');
  if (name.empty()) return false;
  lines_.push_back({std::string{name}, std::string{TrimChar(line.substr(colon + 1), ' ')}});
  return true;
}

void HttpResponseHeader::ExtractKnownHeaders() {
  if (const auto length = GetValue("Content-Length")) {
    content_length_ = LeadingInt64(*length);
    has_length_ = true;
  }
  if (const auto range = GetValue("Content-Range")) ExtractContentRange(*range);

  connection_ = GetValue("Connection").value_or("");
  keep_alive_ = EqualsNoCase(connection_, "Keep-Alive");
  date_ = GetValue("Date").value_or("");
  last_modified_ = GetValue("Last-Modified").value_or("");
  location_ = GetValue("Location").value_or("");
  server_ = GetValue("Server").value_or("");
  content_type_ = GetValue("Content-Type").value_or("");
  transfer_encoding_ = GetValue("Transfer-Encoding").value_or("");
  content_encoding_ = GetValue("Content-Encoding").value_or("");
}

// The form is "bytes FIRST-LAST/TOTAL".
void HttpResponseHeader::ExtractContentRange(std::string_view value) {
  std::string_view total;
  const size_t slash = value.rfind('/');
  if (slash != value.npos && slash + 1 < value.size()) {
    total = TrimChar(value.substr(slash + 1), ' ');
    value = value.substr(0, slash);
  }
  has_length_ = !total.empty();
  if (has_length_) content_length_ = LeadingInt64(total);

  const size_t blank = value.find(' ');
  const size_t hyphen = value.find('-', blank);
  if (hyphen == value.npos) return;
  const std::string_view first = TrimChar(value.substr(blank, hyphen - blank), ' ');
  const std::string_view last = TrimChar(value.substr(hyphen + 1), ' ');
  if (first.empty() || last.empty()) return;
  range_from_ = LeadingInt64(first);
  range_to_ = LeadingInt64(last);
  has_range_ = true;
}
