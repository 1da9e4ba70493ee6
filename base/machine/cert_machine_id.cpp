#include "base/machine/cert_machine_id.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/crypto/cert_md5.h"
#include "base/dev/include/KwTL.h"
#include "base/machine/hardware.h"
#include "base/machine/serial_text.h"
#include "base/system/memory.h"
#include "base/system/wrappers.h"
#include "common/text.h"

namespace {

constexpr size_t kIdBufferSize = 8192;
constexpr size_t kDescriptorBufferSize = 10240;

// The separator takes the place of the part's first letter. Issued records are bound to exactly that text.
int AppendSeparated(int (*write_part)(std::span<char>), std::span<char> buffer, int length) {
  if (length < 0) return length;
  const int part_length = write_part(buffer.subspan(length));
  if (part_length < 0) return part_length;
  if (part_length > 0) buffer[length] = '|';
  return length + part_length;
}

Md5Digest ComputeDigest() {
  const KwPtr<char[]> text{static_cast<char*>(KwAlloc(kIdBufferSize))};
  if (!text) KwThrowSystemError(KW_HERE, nullptr, L"申请内存失败");
  const int length = KwCertMachineIdString({text.get(), kIdBufferSize});
  if (length < 0) KwThrowAppError(KW_HERE, kKwIdTooLong, L"机器ID太长无法装载");
  if (length == 0) KwThrowAppError(KW_HERE, kKwOperationFailed, L"无法获取机器的ID");
  return KwDigestBuffer(AsBytes({text.get(), static_cast<size_t>(length)}));
}

}  // namespace

int KwCertMachineIdString(std::span<char> buffer) {
  const int with_disk = AppendSeparated(KwDiskIdText, buffer, KwCpuIdText(buffer));
  return AppendSeparated(KwMacIdText, buffer, with_disk);
}

int KwCpuIdText(std::span<char> buffer) {
  const auto cpu = KwQueryCpu();
  const std::string text = cpu ? Format("%s:%I64X", cpu->vendor, uint64_t{cpu->features} << 32 | cpu->version) : "";
  if (text.size() >= buffer.size()) return -1;
  CopyText(buffer, text);
  return static_cast<int>(text.size());
}

int KwDiskIdText(std::span<char> buffer) {
  for (int drive = 0; drive < kKwDriveCount; ++drive) {
    const auto descriptor = KwQueryStorageDescriptor(drive, kDescriptorBufferSize);
    if (!descriptor) continue;
    const std::string_view serial = KwDescriptorText(*descriptor, KwSerialNumberOffset(*descriptor));
    if (const int length = KwAppendIdPart("DISKID:", buffer, serial)) return length;
  }
  return 0;
}

int KwMacIdText(std::span<char> buffer) {
  UniqueKey cards;
  if (!KwOpenRegKey(nullptr, kKwNetworkCardsKey, cards)) return 0;
  uint64_t largest = 0;
  for (const std::string& name : KwAdapterServiceNames(cards.Get())) {
    const auto address = KwQueryPermanentAddress(name, GENERIC_READ, FILE_SHARE_READ);
    if (address) largest = std::max(largest, KwMacToNumber(*address));
  }
  return largest == 0 ? 0 : KwAppendIdPart("MAC:", buffer, Format("%012I64X", largest));
}

uint64_t KwMacToNumber(ByteSpan address) {
  ByteReader in{address};
  const uint64_t high = in.U16Be();
  return high << 32 | in.U32Be();
}

bool KwGetMachineIdDigest(Md5Digest& digest) {
  static std::mutex mutex;
  static std::optional<Md5Digest> cached;
  return KwGuard([&] {
    const std::lock_guard lock{mutex};
    if (!cached) cached = ComputeDigest();
    digest = *cached;
  });
}
