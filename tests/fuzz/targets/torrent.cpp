// Feeds the torrent reader any bytes.
// Sources: engine/core/piece/torrent.cpp engine/core/util/convert.cpp engine/core/util/md5.cpp
// engine/core/util/piece_size.cpp engine/core/util/sha1.cpp
#include "engine/core/piece/torrent.h"

#include <cstdlib>

#include "engine/core/piece/file_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CTorrent torrent;
  if (torrent.Parse({data, size}) != TorrentVerdict::Usable) return 0;
  // The piece manager and the disk index the hashes by a geometry that they derive from the length alone.
  const FileGeometry geometry{torrent.FileLength()};
  if (geometry.piece_count != torrent.PieceCount() || geometry.piece_size != torrent.PieceLength()) std::abort();
  return 0;
}
