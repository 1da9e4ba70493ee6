// A single-file torrent: the length of a file and the SHA-1 hash of each of its pieces. Its bytes come from strangers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "engine/core/util/sha1.h"

// The bound for torrents from peers and in resume files.
inline constexpr size_t kMaxTorrentSize = 204800;

enum class TorrentEncoding { Gbk = 0, Utf8 = 1, Other = 2 };

enum class TorrentVerdict { Usable, BadDictionary, Refused };

using PieceHashList = std::vector<Sha1Digest>;

class CTorrent {
 public:
  // These are false unless the torrent is well formed and agrees with itself; the object is then empty.
  bool LoadTorrent(ByteSpan bytes);
  // The file must be shorter than kMaxTorrentSize.
  bool LoadFromFile(const std::wstring& path);
  // LoadTorrent without the log.
  TorrentVerdict Parse(ByteSpan bytes);

  // The info hash, or file id, is the SHA-1 of all piece hashes. It does not cover the length.
  bool CompareInfoHash(std::wstring_view hex_digits) const;
  uint32_t ComputeChecksum() const;

  uint64_t FileLength() const { return file_length_; }
  uint32_t PieceLength() const { return piece_length_; }
  uint32_t PieceCount() const { return static_cast<uint32_t>(piece_hashes_.size()); }
  // Null when there is no such piece.
  const Sha1Digest* GetPieceHash(uint32_t piece) const;
  // All hashes, one after the other.
  ByteSpan PieceHashBytes() const;
  const std::string& Name() const { return name_; }
  TorrentEncoding Encoding() const { return encoding_; }
  ByteSpan Raw() const { return raw_; }

 private:
  bool ParseDictionary(std::string_view& in, int depth);
  bool ParseValue(std::string_view& in, std::string_view key, int depth);
  bool SkipList(std::string_view& in, int depth);
  void StoreInteger(std::string_view key, int64_t value);
  bool StoreString(std::string_view key, std::string_view value);
  bool IsConsistent() const;

  std::optional<uint32_t> checksum_;
  TorrentEncoding encoding_ = TorrentEncoding::Gbk;
  uint64_t file_length_ = 0;
  uint32_t piece_length_ = 0;
  std::string name_;
  PieceHashList piece_hashes_;
  Bytes raw_;
};

// The list from its hashes, one after the other.
PieceHashList SplitHashes(ByteSpan bytes);
// Appends the hash of each piece of a file; false when the file cannot be read.
bool HashFilePieces(const std::wstring& path, uint32_t piece_length, PieceHashList& hashes);
// 0 when the system does not tell.
uint64_t GetFileLength(const std::wstring& path);
bool MatchesPieceHash(const PieceHashList& hashes, uint32_t piece, const Sha1Digest& hash);
