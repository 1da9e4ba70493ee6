#include "engine/core/piece/torrent.h"

#include "common/text.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/md5.h"
#include "engine/core/util/piece_size.h"

namespace {

// Real torrents nest three deep. Each level costs stack.
constexpr int kMaxDepth = 32;

// Each of these readers takes what it read off the front of `in`.
bool Consume(std::string_view& in, char mark) {
  if (!in.starts_with(mark)) return false;
  in.remove_prefix(1);
  return true;
}

std::optional<std::string_view> ReadString(std::string_view& in) {
  const size_t colon = in.find_first_not_of("0123456789");
  if (colon == 0 || colon == in.npos || in[colon] != ':') return std::nullopt;
  ByteReader reader{AsBytes(in.substr(colon + 1))};
  const std::string_view text = AsText(reader.Take(LeadingInt64(in.substr(0, colon))));
  if (!reader.Ok()) return std::nullopt;
  in = AsText(reader.Rest());
  return text;
}

// After the "i".
std::optional<int64_t> ReadInteger(std::string_view& in) {
  const size_t end = in.find('e');
  if (end == in.npos) return std::nullopt;
  const int64_t value = LeadingInt64(in.substr(0, end));
  in.remove_prefix(end + 1);
  return value;
}

// Lengths are signed 32-bit numbers; anything else counts as missing.
uint32_t AsLength(int64_t value) { return value > 0 && value <= INT32_MAX ? static_cast<uint32_t>(value) : 0; }

}  // namespace

TorrentVerdict CTorrent::Parse(ByteSpan bytes) {
  *this = {};
  std::string_view in = AsText(bytes);
  if (!in.ends_with('e') || !Consume(in, 'd')) return TorrentVerdict::Refused;
  CTorrent parsed;
  if (!parsed.ParseDictionary(in, 1)) return TorrentVerdict::BadDictionary;
  if (!parsed.IsConsistent()) return TorrentVerdict::Refused;
  parsed.raw_ = ToBytes(bytes);
  *this = std::move(parsed);
  return TorrentVerdict::Usable;
}

bool CTorrent::CompareInfoHash(std::wstring_view hex_digits) const {
  Sha1Digest expected{};
  return HexToHash(hex_digits, expected) && CSha1::Of(PieceHashBytes()) == expected;
}

uint32_t CTorrent::ComputeChecksum() const {
  uint32_t w[5];
  Md5::Decode(CSha1::Of(PieceHashBytes()), w);
  uint32_t checksum = 0;
  for (const auto step : {Md5::Round1Step, Md5::Round2Step, Md5::Round3Step, Md5::Round4Step}) {
    step(checksum, w[0], w[1], w[2], w[3], w[4], static_cast<uint32_t>(file_length_));
  }
  return checksum;
}

const Sha1Digest* CTorrent::GetPieceHash(uint32_t piece) const {
  return piece < piece_hashes_.size() ? &piece_hashes_[piece] : nullptr;
}

ByteSpan CTorrent::PieceHashBytes() const {
  static_assert(sizeof(Sha1Digest) == 20);
  return {reinterpret_cast<const uint8_t*>(piece_hashes_.data()), piece_hashes_.size() * sizeof(Sha1Digest)};
}

// After the "d". Keys count alike at every depth.
bool CTorrent::ParseDictionary(std::string_view& in, int depth) {
  while (!Consume(in, 'e')) {
    const auto key = ReadString(in);
    if (!key || !ParseValue(in, *key, depth)) return false;
  }
  return true;
}

// After the "l".
bool CTorrent::SkipList(std::string_view& in, int depth) {
  while (!Consume(in, 'e')) {
    if (!ParseValue(in, {}, depth)) return false;
  }
  return true;
}

bool CTorrent::ParseValue(std::string_view& in, std::string_view key, int depth) {
  if (depth > kMaxDepth) return false;
  if (Consume(in, 'd')) return ParseDictionary(in, depth + 1);
  // These two lists mark a torrent of several files.
  if (Consume(in, 'l')) return key != "files" && key != "path" && SkipList(in, depth + 1);
  if (Consume(in, 'i')) {
    const auto value = ReadInteger(in);
    if (value) StoreInteger(key, *value);
    return value.has_value();
  }
  const auto value = ReadString(in);
  return value && StoreString(key, *value);
}

void CTorrent::StoreInteger(std::string_view key, int64_t value) {
  if (key == "piece length") piece_length_ = AsLength(value);
  if (key == "length") file_length_ = AsLength(value);
  // Its 32 bits may be written signed or unsigned.
  if (key == "checksum") checksum_ = static_cast<uint32_t>(value);
}

bool CTorrent::StoreString(std::string_view key, std::string_view value) {
  if (key == "pieces") {
    if (value.empty() || value.size() % sizeof(Sha1Digest) != 0) return false;
    piece_hashes_ = SplitHashes(AsBytes(value));
  } else if (key == "name") {
    name_ = value;
  } else if (key == "encoding") {
    encoding_ = value == "GBK"     ? TorrentEncoding::Gbk
                : value == "UTF-8" ? TorrentEncoding::Utf8
                                   : TorrentEncoding::Other;
  }
  return true;
}

bool CTorrent::IsConsistent() const {
  return file_length_ != 0 && piece_length_ == GetPieceSize(static_cast<uint32_t>(file_length_)) &&
         PieceCount() == DivideRoundingUp(file_length_, piece_length_) &&
         (!checksum_ || *checksum_ == ComputeChecksum());
}

PieceHashList SplitHashes(ByteSpan bytes) {
  PieceHashList hashes(bytes.size() / sizeof(Sha1Digest));
  ByteReader in{bytes};
  for (Sha1Digest& hash : hashes) hash = in.Array<sizeof(Sha1Digest)>();
  return hashes;
}

bool MatchesPieceHash(const PieceHashList& hashes, uint32_t piece, const Sha1Digest& hash) {
  return piece < hashes.size() && hashes[piece] == hash;
}
