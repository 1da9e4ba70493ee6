#include "installer/install/package_hashes.h"

#include "base/crypto/kw_md5.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/text.h"
#include "engine/core/util/piece_size.h"
#include "engine/core/util/sha1.h"

std::optional<std::wstring> PackageFileId(const std::wstring& path) {
  const UniqueFile file = OpenForReading(path);
  const uint64_t size = file ? FileSize(file.Get()).value_or(0) : 0;
  if (size == 0 || size > UINT32_MAX) return std::nullopt;

  ByteWriter digests;
  Bytes piece(GetPieceSize(static_cast<uint32_t>(size)));
  for (uint64_t offset = 0; offset < size; offset += piece.size()) {
    piece.resize(std::min<uint64_t>(piece.size(), size - offset));
    if (!ReadAt(file.Get(), offset, piece)) return std::nullopt;
    digests.Append(CSha1::Of(piece));
  }
  return FromAnsi(HexUpper(CSha1::Of(digests.View())));
}

std::optional<std::wstring> PackageMd5(const std::wstring& path) {
  Md5Digest digest;
  if (!CKwMD5::DigestFile(path.c_str(), digest)) return std::nullopt;
  return FromAnsi(HexUpper(digest));
}
