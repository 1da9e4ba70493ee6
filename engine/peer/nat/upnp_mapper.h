// Asks the home router to forward ports to this host, and remembers them so that they can be given back. Its calls
// block; they belong to one thread at a time, and only Cancel may come from another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "engine/peer/nat/upnp_text.h"

enum class PortProtocol { Tcp = 0, Udp = 1 };

struct PortMappingRecord {
  uint16_t internal_port = 0;
  // 0 stands for the internal port.
  uint16_t external_port = 0;
  PortProtocol protocol = PortProtocol::Tcp;
  std::string name;
};

enum class UpnpResult {
  Ok = 0,
  // No router was found, or it refused a removal.
  Failed = 1,
  NotOwned = 2,
  PortInUse = 3,
  NotBehindRouter = 4,
};

class CUpnpMapper {
 public:
  // `ip` is in network order.
  static bool IsPrivateAddress(uint32_t ip);

  // With `try_other_ports`, a refused external port is replaced by a random one.
  UpnpResult AddNatPortMapping(PortMappingRecord mapping, bool try_other_ports);
  UpnpResult RemoveNatPortMapping(const PortMappingRecord& mapping);
  void RemoveAllMappings();

  // Only the first call searches. True when a router is known.
  bool EnsureDiscovered(int version = 1);

  // Makes running and later calls fail quickly, until Resume.
  void Cancel() { SetEvent(cancel_.Get()); }
  void Resume() { ResetEvent(cancel_.Get()); }

  // In network order; 0 when the host has no address.
  uint32_t GetLocalIp();
  const std::vector<PortMappingRecord>& GetMappings() const { return mappings_; }
  const DeviceDescription& GetDevice() const { return device_; }
  const std::string& GetErrorText() const { return error_text_; }
  void SetErrorText(std::string text) { error_text_ = std::move(text); }

 private:
  enum class AnswerWait { Cancellable, Whole };

  UpnpResult FindRouter();
  UpnpResult Fail(UpnpResult result, const char* text);
  void Discover(int version);
  void FetchDescription(const SearchAnswer& answer, const std::string& router, std::vector<std::string> targets);

  bool AddPortMapping(const PortMappingRecord& mapping);
  bool DeletePortMapping(const PortMappingRecord& mapping);
  bool SoapCall(std::string_view action, const std::string& arguments);
  // The response after its status line; nothing unless the status is 2xx.
  std::optional<std::string> Exchange(const UpnpUrl& url, const std::string& request, AnswerWait wait);
  // False when cancelled.
  bool Pause(DWORD milliseconds) const;

  DeviceDescription device_;
  std::optional<UpnpUrl> control_url_;
  std::vector<PortMappingRecord> mappings_;
  uint32_t local_ip_ = 0;
  std::string error_text_;
  bool searched_ = false;
  UniqueHandle cancel_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
