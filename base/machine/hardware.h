// Questions to the hardware that the machine id and the trust record's identity have in common.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/unique_handle.h"

// Of drives and of SCSI ports, this many are tried.
inline constexpr int kKwDriveCount = 16;
inline constexpr DWORD kKwShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct KwCpuIdentity {
  std::string vendor;
  uint32_t version;   // EAX of leaf 1.
  uint32_t features;  // EDX of leaf 1.
};

std::optional<KwCpuIdentity> KwQueryCpu();

UniqueFile KwOpenDrive(int drive, DWORD access, DWORD share = kKwShareReadWrite);
// The drive's STORAGE_DEVICE_DESCRIPTOR and its texts.
std::optional<Bytes> KwQueryStorageDescriptor(int drive, size_t buffer_size);
uint32_t KwSerialNumberOffset(ByteSpan descriptor);

using KwMacAddress = std::array<uint8_t, 6>;

// The names under which the adapters below the registry's NetworkCards key can be opened.
inline constexpr wchar_t kKwNetworkCardsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
std::vector<std::string> KwAdapterServiceNames(HKEY network_cards);
std::optional<KwMacAddress> KwQueryPermanentAddress(const std::string& service_name, DWORD access, DWORD share);
