#include "engine/peer/nat/upnp_text.h"

#include <algorithm>

#include "common/format.h"
#include "common/text.h"

namespace {

constexpr size_t kNotFound = std::string_view::npos;
constexpr std::string_view kLocationHeader = "LOCATION:";

// Empty unless both marks are there.
std::string_view Between(std::string_view text, std::string_view opening, std::string_view closing) {
  const size_t start = text.find(opening);
  if (start == kNotFound) return {};
  text.remove_prefix(start + opening.size());
  const size_t end = text.find(closing);
  return end == kNotFound ? std::string_view{} : text.substr(0, end);
}

std::string_view Element(std::string_view text, std::string_view name) {
  return Trim(Between(text, Format("<%s>", name), Format("</%s>", name)));
}

std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::optional<UpnpUrl> SplitUpnpUrl(std::string_view url, std::string_view router) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == kNotFound) return std::nullopt;
  const std::string_view rest = FirstLine(url.substr(scheme_end + 3));
  const size_t slash = rest.find('/');

  UpnpUrl parts;
  parts.authority = rest.substr(0, slash);
  parts.path = slash == kNotFound ? "/" : rest.substr(slash);
  const size_t colon = parts.authority.find(':');
  parts.host = parts.authority.substr(0, colon);
  if (colon != kNotFound) {
    const int port = LeadingInt(std::string_view{parts.authority}.substr(colon + 1));
    if (port < 1 || port > UINT16_MAX) return std::nullopt;
    parts.port = port;
  }
  if (parts.host != router) return std::nullopt;
  return parts;
}

std::optional<std::string_view> SuccessfulResponse(std::string_view response) {
  const std::string_view status_line = FirstLine(response);
  if (!Between(status_line, " ", " ").starts_with('2')) return std::nullopt;
  return response.substr(status_line.size());
}

std::vector<std::string> SearchTargets(int version) {
  std::vector<std::string> targets;
  for (const char* service : {"WANPPPConnection", "WANIPConnection"}) {
    targets.push_back(Format("urn:schemas-upnp-org:service:%s:%d", service, std::max(version, 1)));
  }
  return targets;
}

std::string BuildSearchRequest(std::string_view target) {
  return Format(
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\nST: %s\r\n\r\n", target);
}

std::optional<SearchAnswer> ParseSearchAnswer(std::string_view response, std::span<const std::string> targets) {
  const auto target = std::ranges::find_if(targets, [&](const auto& name) { return response.find(name) != kNotFound; });
  if (target == targets.end()) return std::nullopt;
  for (const std::string_view line : Split(response, '\n')) {
    if (StartsWithNoCase(line, kLocationHeader)) {
      return SearchAnswer{*target, std::string{Trim(line.substr(kLocationHeader.size()))}};
    }
  }
  return std::nullopt;
}

std::string BuildDescriptionRequest(const UpnpUrl& location) {
  return Format("GET %s HTTP/1.1\r\nHOST: %s\r\nACCEPT-LANGUAGE: en\r\n\r\n", location.path, location.authority);
}

DeviceDescription ParseDescription(std::string_view text, const UpnpUrl& location,
                                   std::span<const std::string> targets) {
  DeviceDescription device;
  device.friendly_name = Element(text, "friendlyName");
  device.model_name = Element(text, "modelName");
  device.url_base = Element(text, "URLBase");
  if (device.url_base.empty()) device.url_base = "http://" + location.authority;
  if (!device.url_base.ends_with('/')) device.url_base += '/';

  for (const std::string& target : targets) {
    const std::string_view service = Between(text, Format("<serviceType>%s</serviceType>", target), "</service>");
    const std::string_view path = Element(service, "controlURL");
    if (!path.starts_with('/')) continue;
    device.service_type = target;
    device.control_url = device.url_base + std::string{path.substr(1)};
    break;
  }
  return device;
}

std::string SoapArgument(std::string_view name, std::string_view value) {
  return Format("<%s>%s</%s>", name, value, name);
}

std::string BuildSoapRequest(const UpnpUrl& control, std::string_view service_type, std::string_view action,
                             std::string_view arguments) {
  const std::string body = Format(
      "<?xml version=\"1.0\"?><s:Envelope\r\n"
      "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
      "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "  <s:Body>\r\n"
      "    <u:%s xmlns:u=\"%s\">\r\n"
      "%s    </u:%s>\r\n"
      "  </s:Body>\r\n"
      "</s:Envelope>\r\n\r\n",
      action, service_type, arguments, action);
  return Format(
      "POST %s HTTP/1.1\r\n"
      "HOST: %s\r\n"
      "Content-Length: %u\r\n"
      "Content-Type: text/xml; charset=\"utf-8\"\r\n"
      "SOAPAction: \"%s#%s\"\r\n\r\n%s",
      control.path, control.authority, body.size(), service_type, action, body);
}
