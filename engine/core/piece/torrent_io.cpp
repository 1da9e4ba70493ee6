// The parts of the torrent code that touch files or the log.
#include "common/files.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/piece/torrent.h"

bool CTorrent::LoadTorrent(ByteSpan bytes) {
  const TorrentVerdict verdict = Parse(bytes);
  if (verdict == TorrentVerdict::BadDictionary) EngineLog().Info(L"LoadTorrent failed at dictionary");
  return verdict == TorrentVerdict::Usable;
}

bool CTorrent::LoadFromFile(const std::wstring& path) {
  return LoadTorrent(ReadWholeFile(path, kMaxTorrentSize - 1).value_or(Bytes{}));
}

bool HashFilePieces(const std::wstring& path, uint32_t piece_length, PieceHashList& hashes) {
  const UniqueFile file = OpenForReading(path);
  const auto length = file ? FileSize(file.Get()) : std::nullopt;
  if (!length || piece_length == 0) return false;
  Bytes piece;
  for (uint64_t offset = 0; offset < *length; offset += piece_length) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(piece_length, *length - offset)));
    if (!ReadAt(file.Get(), offset, piece)) return false;
    hashes.push_back(CSha1::Of(piece));
  }
  return true;
}

uint64_t GetFileLength(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}
