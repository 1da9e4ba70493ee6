#include "installer/downloadlib/download_settings.h"

#include "common/encoding.h"
#include "common/text.h"
#include "installer/downloadlib/download_error.h"

namespace {

constexpr uint32_t kDefaultConnections = 5;
constexpr uint32_t kDefaultFailureLimit = 20;
constexpr size_t kMaxTagLength = 255;
constexpr char kDefaultUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";

void CheckSize(uint16_t size) {
  const bool known = size == kDescriptorBasic || size == kDescriptorWithLimit || size == kDescriptorStandard;
  if (!known && size < kDescriptorLateLayout) throw InvalidArguments();
}

std::vector<std::string> SplitHeaderLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find("\r\n");
    if (end == text.npos) throw DownloadError{kErrorInvalidArguments, L"附加HTTP头格式不正确"};
    lines.emplace_back(text.substr(0, end + 2));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// A standard descriptor with the fields, other than texts, that every kind of block has.
template <typename Block>
HttpDownloadDescriptor SharedFieldsOf(const Block& block) {
  HttpDownloadDescriptor descriptor{.size = kDescriptorStandard,
                                    .connections = block.connections,
                                    .expected_size = block.expected_size,
                                    .check_md5 = block.check_md5,
                                    .resume = block.resume};
  std::ranges::copy(block.md5, descriptor.md5);
  return descriptor;
}

}  // namespace

DownloadSettings ReadSettings(const HttpDownloadDescriptor& descriptor) {
  CheckSize(descriptor.size);
  // A path that was cut to fit would name another file.
  if (!descriptor.path || std::string_view{descriptor.path}.size() > MAX_PATH) throw InvalidArguments();
  const auto text = [](const char* value, const char* otherwise = "") {
    return std::string{value ? value : otherwise};
  };
  const bool has_limit = descriptor.size >= kDescriptorWithLimit;

  return {
      .path = FromAnsi(descriptor.path),
      .addresses = text(descriptor.addresses),
      .connections = static_cast<int>(
          std::min<uint32_t>(descriptor.connections ? descriptor.connections : kDefaultConnections, kMaxConnections)),
      .expected_size = descriptor.expected_size,
      .lay_out_in_advance = descriptor.expected_size != 0 && descriptor.size < kDescriptorLateLayout,
      .md5 = descriptor.check_md5 ? std::optional{std::to_array(descriptor.md5)} : std::nullopt,
      .resume = descriptor.resume != 0,
      .resume_tag = text(descriptor.resume_tag).substr(0, kMaxTagLength),
      .user_agent = text(descriptor.user_agent, kDefaultUserAgent),
      .extra_headers = SplitHeaderLines(text(descriptor.extra_headers)),
      .failure_limit = has_limit && descriptor.failure_limit ? descriptor.failure_limit : kDefaultFailureLimit,
      .owner = has_limit && descriptor.owner ? descriptor.owner : GetDesktopWindow(),
  };
}

DownloadSettings ReadSettings(const HttpDownloadParams& params) {
  const std::string tag{FieldText(params.resume_tag)};
  HttpDownloadDescriptor descriptor = SharedFieldsOf(params);
  descriptor.path = params.path;
  descriptor.addresses = params.addresses;
  descriptor.resume_tag = tag.c_str();
  return ReadSettings(descriptor);
}

DownloadSettings ReadSettings(const HttpDownloadDescriptorW& descriptor) {
  CheckSize(descriptor.size);
  const auto convert = [](const wchar_t* text, std::string& storage) {
    return text ? (storage = ToAnsi(text)).c_str() : nullptr;
  };
  std::string path, addresses, tag, user_agent, extra_headers;
  HttpDownloadDescriptor narrow = SharedFieldsOf(descriptor);
  narrow.path = convert(descriptor.path, path);
  narrow.addresses = convert(descriptor.addresses, addresses);
  narrow.resume_tag = convert(descriptor.resume_tag, tag);
  narrow.user_agent = convert(descriptor.user_agent, user_agent);
  narrow.extra_headers = convert(descriptor.extra_headers, extra_headers);
  if (descriptor.size >= kDescriptorWithLimit) narrow.failure_limit = descriptor.failure_limit;
  if (descriptor.size >= kDescriptorStandard) narrow.owner = descriptor.owner;
  return ReadSettings(narrow);
}
