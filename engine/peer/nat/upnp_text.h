// The texts exchanged with a UPnP router: the SSDP search, its device description and SOAP calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct UpnpUrl {
  // host[:port], as written.
  std::string authority;
  std::string host;
  uint16_t port = 80;
  std::string path;
};

// Nothing unless the URL names `router`, a dotted address: whoever answers a search must not be able to send the
// engine's requests to another machine.
std::optional<UpnpUrl> SplitUpnpUrl(std::string_view url, std::string_view router);

// What follows the status line of a 2xx response; nothing for any other.
std::optional<std::string_view> SuccessfulResponse(std::string_view response);

// The service types that can map ports, in the order in which they are tried.
std::vector<std::string> SearchTargets(int version);
std::string BuildSearchRequest(std::string_view target);

struct SearchAnswer {
  std::string target;
  std::string location;
};

// Takes what SuccessfulResponse gave.
std::optional<SearchAnswer> ParseSearchAnswer(std::string_view response, std::span<const std::string> targets);

struct DeviceDescription {
  std::string friendly_name;
  std::string model_name;
  std::string url_base;
  // Both empty when the device offers no usable service.
  std::string service_type;
  std::string control_url;
};

std::string BuildDescriptionRequest(const UpnpUrl& location);
// Picks the first of `targets` that the device describes.
DeviceDescription ParseDescription(std::string_view text, const UpnpUrl& location,
                                   std::span<const std::string> targets);

std::string SoapArgument(std::string_view name, std::string_view value);
std::string BuildSoapRequest(const UpnpUrl& control, std::string_view service_type, std::string_view action,
                             std::string_view arguments);
