#include "base/sign/machine_signature.h"

#include <algorithm>
#include <cwchar>

#include "base/crypto/cert_md5.h"
#include "base/dev/include/KwTL.h"
#include "base/machine/cert_machine_id.h"
#include "base/sign/builtin_keys.h"
#include "base/sign/tlv.h"
#include "base/system/clock.h"
#include "base/system/memory.h"
#include "base/system/wrappers.h"
#include "common/registry.h"
#include "common/text.h"

namespace {

constexpr wchar_t kKeyPath[] = L"SOFTWARE\\NuvMachineSignature";
constexpr wchar_t kSignDataValue[] = L"SignData";
constexpr size_t kLeastTlvCapacity = 256;

struct TextField {
  const wchar_t* KwMachineSignatureRecord::*member;
  const wchar_t* value_name;
  KwTlvType type;
};

// In the order in which they are read and signed.
constexpr TextField kTextFields[] = {
    {&KwMachineSignatureRecord::operator_name, L"Operator", KwTlvType::Operator},
    {&KwMachineSignatureRecord::issue_date, L"IssueDate", KwTlvType::IssueDate},
    {&KwMachineSignatureRecord::expiration_date, L"ExpirationDate", KwTlvType::ExpirationDate},
};

size_t StoredSize(std::wstring_view text) { return (text.size() + 1) * sizeof(wchar_t); }

size_t TlvCapacity(size_t bytes_used) {
  return std::clamp<size_t>(2 * bytes_used, kLeastTlvCapacity, kKwMachineBufferSize);
}

// Takes the text from the start of `room`. False when the value makes the record unusable.
bool ReadText(HKEY key, const wchar_t* name, std::span<uint8_t>& room, const wchar_t*& text) {
  DWORD type = REG_NONE;
  DWORD size = room.size();
  if (!KwQueryRegValueW(key, name, type, room.data(), size)) return true;
  if (type != REG_SZ || size == room.size()) return false;

  // The registry promises neither a terminator nor whole characters.
  auto* characters = reinterpret_cast<wchar_t*>(room.data());
  const std::wstring_view content = FieldText(std::span<const wchar_t>{characters, size / sizeof(wchar_t)});
  const size_t taken = std::max<size_t>(size + size % 2, StoredSize(content));
  if (taken >= room.size()) return false;
  characters[content.size()] = L'\0';
  text = characters;
  room = room.subspan(taken);
  return true;
}

KwSignStatus Verify(const KwMachineSignatureRecord& record, uint32_t bytes_used, const RsaPublicKeyRecord& key) {
  ByteWriter tlvs;
  if (!KwBuildMachineTlvs(tlvs, TlvCapacity(bytes_used), record)) return KwSignStatus::Invalid;
  const ByteSpan signature{record.sign_data, record.sign_data_length};
  if (RsaVerifyDigest(KwDigestBuffer(tlvs.View()), signature, key) != RsaVerdict::Match) return KwSignStatus::Invalid;

  uint64_t expiry_time = 0;
  if (record.expiration_date && !KwParseDate(record.expiration_date, expiry_time)) return KwSignStatus::Invalid;
  return KwIsExpired(expiry_time) ? KwSignStatus::Expired : KwSignStatus::Valid;
}

void RequireDate(const wchar_t* text, const wchar_t* message) {
  uint64_t time = 0;
  if (text && !KwParseDate(text, time)) KwThrowAppError(KW_HERE, kKwBadFormat, message);
}

void RequireRegistrySuccess(LSTATUS status) {
  if (status == ERROR_SUCCESS) return;
  SetLastError(status);
  KwThrowSystemError(KW_HERE, nullptr, L"RegCreateKeyExW()失败");
}

// Null data deletes the value.
void StoreValue(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
  if (data) return RequireRegistrySuccess(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
  const LSTATUS status = RegDeleteValueW(key, name);
  if (status != ERROR_FILE_NOT_FOUND) RequireRegistrySuccess(status);
}

}  // namespace

KwSignStatus KwCheckMachineSignature(KwMachineSignatureRecord* record, const RsaPublicKeyRecord* key, uint8_t* buffer) {
  if (record) *record = {};
  KwBuffer own_buffer;
  if (!buffer) {
    own_buffer = KwAllocBuffer(kKwMachineBufferSize);
    buffer = own_buffer.get();
  }
  if (!buffer) {
    KwSetSystemError(KW_HERE, nullptr, L"申请内存失败");
    return KwSignStatus::Unsigned;
  }

  KwMachineSignatureRecord stored;
  uint32_t bytes_used = 0;
  if (!KwReadMachineSignature({buffer, kKwMachineBufferSize}, stored, bytes_used)) return KwSignStatus::Unsigned;
  if (record) *record = own_buffer ? KwMachineSignatureRecord{.machine_id_digest = stored.machine_id_digest} : stored;
  return Verify(stored, bytes_used, KwKeyOrBuiltIn(key, KwKeyRole::TrustRecord));
}

bool KwReadMachineSignature(std::span<uint8_t> buffer, KwMachineSignatureRecord& record, uint32_t& bytes_used) {
  record = {};
  UniqueKey key;
  if (buffer.empty() || !KwOpenRegKey(nullptr, kKeyPath, key)) return false;

  std::span room = buffer;
  for (const TextField& field : kTextFields) {
    if (!ReadText(key.Get(), field.value_name, room, record.*field.member)) return false;
  }

  DWORD type = REG_NONE;
  DWORD size = room.size();
  if (!KwQueryRegValueW(key.Get(), kSignDataValue, type, room.data(), size)) return false;
  if (type != REG_BINARY || size == room.size()) return false;
  record.sign_data = room.data();
  record.sign_data_length = size;
  bytes_used = buffer.size() - room.size() + size;
  return KwGetMachineIdDigest(record.machine_id_digest);
}

bool KwIsMachineSignatureReadable(const KwMachineSignatureRecord& record, uint32_t sign_data_length) {
  size_t bytes_used = sign_data_length;
  size_t tlv_bytes = kKwTlvHeaderSize + sizeof(Md5Digest);
  for (const TextField& field : kTextFields) {
    if (!(record.*field.member)) continue;
    bytes_used += StoredSize(record.*field.member);
    tlv_bytes += kKwTlvHeaderSize + StoredSize(record.*field.member);
  }
  return bytes_used < kKwMachineBufferSize && tlv_bytes <= TlvCapacity(bytes_used);
}

bool KwParseDate(const wchar_t* text, uint64_t& time) {
  // What must follow each number for the next one to be read. As with scanf, any blanks may stand before a number.
  constexpr std::wstring_view kSeparators[] = {L"-", L"-", L"", L":", L":", L""};
  WORD numbers[std::size(kSeparators)] = {};
  size_t count = 0;
  while (count < std::size(numbers)) {
    wchar_t* rest = nullptr;
    const unsigned long number = std::wcstoul(text, &rest, 10);
    if (rest == text) break;
    if (number > UINT16_MAX) return false;
    const std::wstring_view separator = kSeparators[count];
    numbers[count++] = static_cast<WORD>(number);
    if (!std::wstring_view{rest}.starts_with(separator)) break;
    text = rest + separator.size();
  }
  if (count != 3 && count != 6) return false;

  const auto [year, month, day, hour, minute, second] = numbers;
  const SYSTEMTIME date{
      .wYear = year, .wMonth = month, .wDay = day, .wHour = hour, .wMinute = minute, .wSecond = second};
  FILETIME local;
  FILETIME universal;
  if (!SystemTimeToFileTime(&date, &local) || !LocalFileTimeToFileTime(&local, &universal)) return false;
  time = KwFileTimeToNumber(universal);
  return true;
}

bool KwBuildMachineTlvs(ByteWriter& out, size_t capacity, const KwMachineSignatureRecord& record) {
  return KwGuard([&] {
    RequireDate(record.issue_date, L"签发日期格式无效");
    RequireDate(record.expiration_date, L"过期日期格式无效");
    for (const TextField& field : kTextFields) {
      if (record.*field.member) KwRequire(KwWriteTextTlv(out, capacity, field.type, record.*field.member));
    }
    KwWriteTlv(out, capacity, KwTlvType::MachineIdDigest, record.machine_id_digest);
  });
}

bool KwParseMachineSignature(ByteSpan block, KwMachineSignatureRecord& record) {
  record = {};
  return KwGuard([&] {
    for (ByteReader in{block}; in.Remaining() > 0;) {
      const KwTlv tlv = KwRequireTlv(in);
      const auto* field = std::ranges::find(kTextFields, tlv.type, &TextField::type);
      if (field != std::end(kTextFields)) {
        record.*field->member = KwTlvText(tlv);
      } else if (tlv.type == KwTlvType::MachineIdDigest) {
        std::ranges::copy(KwTlvData(tlv, sizeof(Md5Digest)), record.machine_id_digest.begin());
      } else if (tlv.type == KwTlvType::MachineSignature) {
        record.sign_data = tlv.data.data();
        record.sign_data_length = tlv.data.size();
      }
    }
    if (!record.sign_data) KwThrowAppError(KW_HERE, kKwBadFormat, L"没有包含签名信息");
  });
}

bool KwStoreMachineSignature(ByteSpan block) {
  return KwGuard([&] {
    KwMachineSignatureRecord record;
    KwRequire(KwParseMachineSignature(block, record));
    if (!KwIsMachineSignatureReadable(record, record.sign_data_length)) KwThrowNoRoom();

    const UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    if (!key) RequireRegistrySuccess(GetLastError());
    for (const TextField& field : kTextFields) {
      const wchar_t* text = record.*field.member;
      StoreValue(key.Get(), field.value_name, REG_SZ, text, text ? StoredSize(text) : 0);
    }
    StoreValue(key.Get(), kSignDataValue, REG_BINARY, record.sign_data, record.sign_data_length);
  });
}
