#include "installer/download/packed_resource.h"

#include "common/files.h"
#include "installer/download/lzari.h"

namespace {

constexpr size_t kMaxUnpackedSize = 64 << 20;

ByteSpan ResourceBytes(int id, const wchar_t* type) {
  const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  const void* data = resource ? LockResource(LoadResource(nullptr, resource)) : nullptr;
  if (!data) return {};
  return {static_cast<const uint8_t*>(data), SizeofResource(nullptr, resource)};
}

}  // namespace

bool UnpackResourceToFile(int id, const wchar_t* type, const std::wstring& path) {
  const auto content = LzariCodec::Decode(ResourceBytes(id, type), kMaxUnpackedSize);
  if (!content) return false;

  DeleteFileW(path.c_str());
  UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file) return false;
  if (WriteAt(file.Get(), 0, *content) && FlushFileBuffers(file.Get())) return true;
  file.Reset();
  DeleteFileW(path.c_str());
  return false;
}
