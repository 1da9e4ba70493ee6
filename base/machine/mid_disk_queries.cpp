// Four ways to a disk's serial number; which of them works depends on the driver and on the caller's rights.
#include "base/machine/hardware.h"
#include "base/machine/mid_queries.h"
#include "base/machine/serial_text.h"
#include "base/system/wrappers.h"
#include "common/format.h"
#include "common/text.h"

#include <ntddscsi.h>
#include <winioctl.h>

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr size_t kDescriptorBufferSize = 10000;

// SENDCMDINPARAMS and SENDCMDOUTPARAMS without their data.
constexpr size_t kCommandSize = 32;
constexpr size_t kAnswerHeaderSize = 16;

constexpr BYTE kSelectFirstDevice = 0xA0;
constexpr BYTE kSelectSecondDevice = 0xB0;
constexpr int kFirstAtapiBit = 4;  // In the map of IDE devices.

constexpr uint32_t kSrbHeaderSize = 28;
constexpr uint32_t kSrbTimeout = 10000;
constexpr uint32_t kMiniportIdentify = 0x1B0501;
constexpr uint32_t kMiniportDataSize = 529;
constexpr size_t kModelNumberOffset = 2 * 27;

using Serial = std::optional<std::string>;

Bytes Serialise(const SENDCMDINPARAMS& command, size_t size = kCommandSize) {
  static_assert(sizeof(command) == kCommandSize + 1);
  return ToBytes(ByteSpan{reinterpret_cast<const uint8_t*>(&command), sizeof(command)}.first(size));
}

// The map of IDE devices, if the drive knows SMART.
std::optional<uint8_t> QuerySmartDeviceMap(const UniqueFile& drive) {
  std::array<uint8_t, sizeof(GETVERSIONINPARAMS)> version{};
  DWORD size = 0;
  if (!drive || !KwDeviceControl(drive.Get(), SMART_GET_VERSION, {}, version, size)) return std::nullopt;
  return version[offsetof(GETVERSIONINPARAMS, bIDEDeviceMap)];
}

Serial MidSmartIdentify(const UniqueFile& drive, ByteSpan command, size_t answer_size) {
  Bytes answer(answer_size);
  DWORD size = 0;
  if (!KwDeviceControl(drive.Get(), SMART_RCV_DRIVE_DATA, command, answer, size)) return std::nullopt;
  return MidIdentifySerial(ByteSpan{answer}.subspan(kAnswerHeaderSize));
}

Serial AskSmart(int number) {
  const UniqueFile drive = KwOpenDrive(number, kReadWrite);
  const uint32_t device_map = QuerySmartDeviceMap(drive).value_or(0);
  if (device_map == 0) return std::nullopt;

  SENDCMDINPARAMS command{.cBufferSize = IDENTIFY_BUFFER_SIZE, .bDriveNumber = static_cast<BYTE>(number)};
  command.irDriveRegs.bSectorCountReg = 1;
  command.irDriveRegs.bSectorNumberReg = 1;
  command.irDriveRegs.bDriveHeadReg = number % 2 == 0 ? kSelectFirstDevice : kSelectSecondDevice;
  command.irDriveRegs.bCommandReg = device_map >> (number + kFirstAtapiBit) & 1 ? ATAPI_ID_CMD : ID_CMD;
  return MidSmartIdentify(drive, Serialise(command), kAnswerHeaderSize + IDENTIFY_BUFFER_SIZE);
}

Serial AskSmartRaw(int number) {
  const UniqueFile drive = KwOpenDrive(number, kReadWrite, kKwShareReadWrite | FILE_SHARE_DELETE);
  if (!QuerySmartDeviceMap(drive)) return std::nullopt;
  const SENDCMDINPARAMS command{.irDriveRegs = {.bCommandReg = ID_CMD}};
  return MidSmartIdentify(drive, Serialise(command, sizeof(command)), sizeof(command) + IDENTIFY_BUFFER_SIZE);
}

Serial AskScsiPort(int number) {
  UniqueFile port;
  if (!KwOpenFileA(port, Format("\\\\.\\Scsi%d:", number).c_str(), kReadWrite, kKwShareReadWrite)) return std::nullopt;
  for (const BYTE target : {0, 1}) {
    ByteWriter request;
    request.U32Le(kSrbHeaderSize).Append("SCSIDISK").U32Le(kSrbTimeout).U32Le(kMiniportIdentify);
    request.U32Le(0).U32Le(kMiniportDataSize);
    request.Append(Serialise({.irDriveRegs = {.bCommandReg = ID_CMD}, .bDriveNumber = target}));

    std::array<uint8_t, kSrbHeaderSize + kMiniportDataSize> answer{};
    DWORD size = 0;
    if (!KwDeviceControl(port.Get(), IOCTL_SCSI_MINIPORT, request.View(), answer, size)) continue;
    const ByteSpan identify_data = ByteSpan{answer}.subspan(kSrbHeaderSize + kAnswerHeaderSize);
    if (identify_data[kModelNumberOffset] != 0) return MidIdentifySerial(identify_data);
  }
  return std::nullopt;
}

Serial AskStorageProperty(int number) {
  const auto descriptor = KwQueryStorageDescriptor(number, kDescriptorBufferSize);
  if (!descriptor) return std::nullopt;
  return MidDecodeDescriptorSerial(*descriptor, KwSerialNumberOffset(*descriptor), true);
}

bool FirstAnswer(Serial (*ask)(int number), std::span<char> out) {
  for (int number = 0; number < kKwDriveCount; ++number) {
    if (const Serial serial = ask(number)) {
      CopyText(out, *serial);
      return true;
    }
  }
  return false;
}

}  // namespace

bool MidSerialBySmart(std::span<char> out) { return FirstAnswer(AskSmart, out); }
bool MidSerialByScsi(std::span<char> out) { return FirstAnswer(AskScsiPort, out); }
bool MidSerialByStorageQuery(std::span<char> out) { return FirstAnswer(AskStorageProperty, out); }
bool MidSerialBySmartRaw(std::span<char> out) { return FirstAnswer(AskSmartRaw, out); }
