// Hash lists, file ids and torrents for the tests' made-up files.
#pragma once

#include "common/format.h"
#include "engine/core/piece/file_geometry.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/sha1.h"

inline Bytes PieceHashesOf(ByteSpan content) {
  const FileGeometry geometry{content.size()};
  ByteWriter hashes;
  for (uint32_t piece = 0; piece < geometry.piece_count; ++piece) {
    hashes.Append(CSha1::Of(content.subspan(geometry.PieceOffset(piece), geometry.PieceLength(piece))));
  }
  return hashes.Take();
}

inline std::wstring FileIdOf(ByteSpan content) { return HashToHex(CSha1::Of(PieceHashesOf(content))); }

// `extra` is bencoded keys and values that go before the others.
inline Bytes TorrentOf(ByteSpan content, std::string_view extra = {}) {
  const Bytes hashes = PieceHashesOf(content);
  const std::string head = Format("d%s6:lengthi%de12:piece lengthi%de6:pieces%d:", extra, content.size(),
                                  GetPieceSize(content.size()), hashes.size());
  return ByteWriter{}.Append(head).Append(hashes).Append("e").Take();
}
