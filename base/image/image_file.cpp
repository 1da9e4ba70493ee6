#include "base/image/image_file.h"

#include "base/dev/include/KwTL.h"
#include "common/files.h"

uint64_t KwImageGetFileSize(KwFileHandle file) {
  const auto size = FileSize(file);
  if (!size) KwThrowSystemError(KW_HERE, nullptr, L"GetFileSizeEx()失败");
  return *size;
}

void KwSeek(KwFileHandle file, uint64_t offset) {
  const LARGE_INTEGER position{.QuadPart = static_cast<LONGLONG>(offset)};
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
    KwThrowSystemError(KW_HERE, nullptr, L"SetFilePointerEx()失败");
  }
}

void KwReadAt(KwFileHandle file, uint64_t offset, std::span<uint8_t> out) {
  if (out.empty()) return;
  KwSeek(file, offset);
  DWORD count = 0;
  if (!ReadFile(file, out.data(), out.size(), &count, nullptr)) KwThrowSystemError(KW_HERE, nullptr, L"ReadFile()失败");
  if (count != out.size()) KwThrowAppError(KW_HERE, kKwBadFormat, L"文件长度不足");
}

void KwWriteAt(KwFileHandle file, uint64_t offset, ByteSpan data) {
  if (data.empty()) return;
  KwSeek(file, offset);
  DWORD count = 0;
  if (!WriteFile(file, data.data(), data.size(), &count, nullptr)) {
    KwThrowSystemError(KW_HERE, nullptr, L"WriteFile()失败");
  }
  if (count != data.size()) KwThrowAppError(KW_HERE, kKwBadFormat, L"写文件长度不足");
}

void KwSetEnd(KwFileHandle file, uint64_t size) {
  KwSeek(file, size);
  if (!SetEndOfFile(file)) KwThrowSystemError(KW_HERE, nullptr, L"SetEndOfFile()失败");
}
