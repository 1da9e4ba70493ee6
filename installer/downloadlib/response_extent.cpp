#include "installer/downloadlib/response_extent.h"

#include "common/text.h"

namespace {

std::optional<uint64_t> Number(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) return std::nullopt;
  return LeadingInt64(text);
}

}  // namespace

bool ResponseExtent::Fits(uint64_t start, uint64_t file_length) const {
  if (first && *first != start) return false;
  if (!length) return true;
  const uint64_t end = start + *length;
  return end == total.value_or(end) && (file_length == 0 || end == file_length);
}

ResponseExtent ReadExtent(const ResponseHeaders& headers) {
  constexpr std::string_view kUnit = "bytes";
  const std::string range = headers.content_range.value_or("");
  const bool is_byte_range = StartsWithNoCase(range, kUnit);
  ResponseExtent extent{
      .has_range_information = headers.accept_ranges || headers.content_range,
      .supports_ranges = is_byte_range || EqualsNoCase(headers.accept_ranges.value_or(""), kUnit),
      .length = Number(headers.content_length.value_or("")),
  };
  if (!is_byte_range) return extent;

  const auto span_and_total = Split(std::string_view{range}.substr(kUnit.size()), '/');
  const auto bounds = Split(span_and_total[0], '-');
  if (span_and_total.size() != 2 || bounds.size() != 2) return extent;
  extent.first = Number(bounds[0]);
  extent.total = Number(span_and_total[1]);
  const auto last = Number(bounds[1]);
  if (!extent.length && extent.first && last >= extent.first) extent.length = *last - *extent.first + 1;
  return extent;
}
