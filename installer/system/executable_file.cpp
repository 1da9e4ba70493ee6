#include "installer/system/executable_file.h"

#include <array>

#include "base/sign/kw_new_sign.h"
#include "common/files.h"
#include "common/format.h"

namespace {

constexpr DWORD kMaxVersionRecordSize = 8191;

}  // namespace

bool IsPeFile(const std::wstring& path) {
  const UniqueFile file = OpenForReading(path);
  std::array<uint8_t, sizeof(IMAGE_DOS_HEADER)> dos_header;
  if (!file || !ReadAt(file.Get(), 0, dos_header)) return false;
  ByteReader dos{dos_header};
  if (dos.U16Le() != IMAGE_DOS_SIGNATURE) return false;

  std::array<uint8_t, sizeof(IMAGE_NT_HEADERS32)> nt_headers;
  if (!ReadAt(file.Get(), dos.Seek(offsetof(IMAGE_DOS_HEADER, e_lfanew)).U32Le(), nt_headers)) return false;
  ByteReader nt{nt_headers};
  return nt.U32Le() == IMAGE_NT_SIGNATURE &&
         nt.Seek(offsetof(IMAGE_NT_HEADERS32, FileHeader.NumberOfSections)).U16Le() != 0;
}

bool VerifyFileSignature(const std::wstring& path) {
  CKwNewSign checker;
  KwSignStatus status{};
  return checker.Init() && checker.CheckFile(path.c_str(), &status) && KwIsGenuine(status);
}

std::optional<std::wstring> GetFileVersionText(const std::wstring& path) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
  if (size == 0 || size > kMaxVersionRecordSize) return std::nullopt;
  Bytes record(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, record.data()) ||
      !VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof(*info)) {
    return std::nullopt;
  }
  return Format(L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

std::wstring GetModuleVersionText() { return GetFileVersionText(ModulePath()).value_or(L""); }
