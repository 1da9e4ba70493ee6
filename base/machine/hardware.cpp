#include "base/machine/hardware.h"

#include <cpuid.h>

#include "base/system/wrappers.h"
#include "common/format.h"
#include "common/text.h"

#include <winioctl.h>

namespace {

// Their header, ntddndis.h, needs newer Windows versions than we build for.
constexpr DWORD kIoctlNdisQueryGlobalStats =
    CTL_CODE(FILE_DEVICE_PHYSICAL_NETCARD, 0, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr uint32_t kOidPermanentAddress = 0x01010101;

std::optional<std::string> ServiceName(HKEY network_cards, const wchar_t* card) {
  UniqueKey key;
  char name[MAX_PATH];
  DWORD type = REG_NONE;
  DWORD size = sizeof(name);
  if (!KwOpenRegKey(network_cards, card, key) || !KwQueryRegValueA(key.Get(), "ServiceName", type, name, size) ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::string{FieldText(std::span<const char>{name, size})};
}

}  // namespace

std::optional<KwCpuIdentity> KwQueryCpu() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  const Bytes vendor = ByteWriter{}.U32Le(ebx).U32Le(edx).U32Le(ecx).Take();
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  return KwCpuIdentity{std::string{FieldText(AsText(vendor))}, eax, edx};
}

UniqueFile KwOpenDrive(int drive, DWORD access, DWORD share) {
  UniqueFile device;
  KwOpenFileA(device, Format("\\\\.\\PhysicalDrive%d", drive).c_str(), access, share);
  return device;
}

std::optional<Bytes> KwQueryStorageDescriptor(int drive, size_t buffer_size) {
  const UniqueFile device = KwOpenDrive(drive, 0);
  if (!device) return std::nullopt;
  const Bytes query = ByteWriter{}.U32Le(StorageDeviceProperty).U32Le(PropertyStandardQuery).Zeros(4).Take();
  Bytes descriptor(buffer_size);
  DWORD size = 0;
  if (!KwDeviceControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, query, descriptor, size)) return std::nullopt;
  return descriptor;
}

uint32_t KwSerialNumberOffset(ByteSpan descriptor) {
  return ByteReader{descriptor}.Seek(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)).U32Le();
}

std::vector<std::string> KwAdapterServiceNames(HKEY network_cards) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    wchar_t card[MAX_PATH];
    DWORD length = std::size(card);
    if (!KwEnumRegKey(network_cards, index, card, length)) return names;
    if (auto name = ServiceName(network_cards, card)) names.push_back(std::move(*name));
  }
}

std::optional<KwMacAddress> KwQueryPermanentAddress(const std::string& service_name, DWORD access, DWORD share) {
  UniqueFile device;
  if (!KwOpenFileA(device, Format("\\\\.\\%s", service_name).c_str(), access, share)) return std::nullopt;
  std::array<uint8_t, 8> answer{};
  DWORD size = 0;
  const Bytes query = ByteWriter{}.U32Le(kOidPermanentAddress).Take();
  if (!KwDeviceControl(device.Get(), kIoctlNdisQueryGlobalStats, query, answer, size) || size == 0) return std::nullopt;
  return ByteReader{answer}.Array<sizeof(KwMacAddress)>();
}
