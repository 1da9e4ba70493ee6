#include "base/crypto/kw_md5.h"

#include "base/dev/include/KwTL.h"
#include "base/system/wrappers.h"

int CKwMD5::DigestFile(const wchar_t* path, Md5Digest& digest) {
  UniqueFile file;
  if (!KwOpenFileW(file, path, GENERIC_READ, FILE_SHARE_READ)) {
    KwSetSystemError(KW_HERE, nullptr, L"打开文件 %s 失败", path);
    return 0;
  }
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    KwSetAppError(KW_HERE, kKwBadFormat, L"指定文件不是一个磁盘文件");
    return 0;
  }
  return DigestHandle(file.Get(), digest);
}

int CKwMD5::DigestHandle(KwFileHandle file, Md5Digest& digest) {
  return KwGuard([&] {
    if (!SetFilePointerEx(file, {}, nullptr, FILE_BEGIN)) KwThrowSystemError(KW_HERE, nullptr, L"设置文件指针失败");

    constexpr size_t kBlockSize = 0x8000;
    Context context;
    uint8_t block[kBlockSize];
    DWORD count = 0;
    do {
      if (!ReadFile(file, block, sizeof(block), &count, nullptr)) KwThrowSystemError(KW_HERE, nullptr, L"读文件失败");
      Update(context, {block, count});
    } while (count == sizeof(block));
    Final(digest, context);
  });
}
