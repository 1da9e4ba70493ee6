// One download's bookkeeping of blocks and who is fetching them. It writes nothing itself: the task posts the bytes to
// the disk thread, tells it about them, and passes on the disk's verdict on each piece. Task thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/win32.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/piece/block_table.h"
#include "engine/core/piece/host_record.h"
#include "engine/core/piece/part_record.h"
#include "engine/core/piece/slice_candidate.h"
#include "engine/core/piece/torrent.h"

enum class PIECEMGR_STATUS : uint32_t {
  Ok = 0x10004000,
  // A torrent contradicted the known length. Every later operation fails so.
  Locked = 0x10004001,
  MissingArgument = 0x10004002,
  OutOfMemory = 0x10004003,
  CannotOpenTorrent = 0x10004004,
  InvalidTorrent = 0x10004005,
  TorrentLoadedAlready = 0x10004006,
  // Registered already, busy when it asks for a range, or not busy when it delivers.
  WrongCidState = 0x10004007,
  UnknownCid = 0x10004008,
  WrongKind = 0x10004009,
  NoLength = 0x1000400A,
  BadBitfield = 0x1000400B,
  LengthSetAlready = 0x1000400C,
  // The data continues a block whose start was dropped with a failed piece.
  MidBlockRefetch = 0x1000400D,
  NothingLeft = 0x1000400E,
  BadPosition = 0x1000400F,
  // The range or slice is complete, or has run into blocks that are had.
  RangeDone = 0x10004010,
};
using PieceStatus = PIECEMGR_STATUS;

// Bytes counted by all tasks since the process started.
struct EngineByteTotals {
  std::atomic<uint64_t> http = 0;
  std::atomic<uint64_t> peer = 0;
  std::atomic<uint64_t> peer_tcp = 0;
  std::atomic<uint64_t> peer_udp = 0;
  std::atomic<uint64_t> peer_utp = 0;
};

inline EngineByteTotals EngineTotals;

struct SourceBytes {
  uint64_t Useful() const { return received - duplicate; }

  // Duplicates included.
  uint64_t received = 0;
  uint64_t duplicate = 0;
};

struct PieceCounters {
  uint64_t Download() const { return http.Useful() + peer.Useful() - error; }
  // Always the bytes of the blocks that are had.
  uint64_t Held() const { return restored + Download(); }

  uint64_t restored = 0;
  // Received, and taken back when their piece failed its check.
  uint64_t error = 0;
  SourceBytes http;
  SourceBytes peer;
  // The peers' bytes again, by transport.
  SourceBytes tcp;
  SourceBytes udp;
  SourceBytes utp;
};

// `end` is exclusive.
struct ByteRange {
  bool operator==(const ByteRange&) const = default;

  uint64_t begin;
  uint64_t end;
};

// The end of the range that is handed out while the length is not known.
inline constexpr uint64_t kOpenRangeEnd = UINT64_MAX;

// Offsets within the piece; `end` is exclusive.
struct PieceSlice {
  bool operator==(const PieceSlice&) const = default;

  uint32_t piece;
  uint32_t begin;
  uint32_t end;
};

// A torrent that contradicts the known length locks the manager, unless a mere peer sent it.
enum class TorrentOrigin { Trusted, Peer };

// When an operation gives false or nothing, Status() tells why.
class PieceMgr {
 public:
  explicit PieceMgr(uint32_t task_id) : task_id_(task_id) {}

  // Forgets everything but the task id.
  void Reset() { *this = PieceMgr{task_id_}; }
  // A run that another connection is fetching is split only when it has more blocks than this, which is at least 2.
  void SetMinSplit(uint32_t blocks) { min_split_ = std::max(blocks, kLeastMinSplit); }

  PieceStatus Status() const { return status_; }
  bool IsLocked() const { return locked_; }
  uint64_t FileLen() const { return geometry_.length; }
  const FileGeometry& Geometry() const { return geometry_; }
  const PieceCounters& Counters() const { return counters_; }
  // The pieces that were verified or restored.
  const CBitField& Bitfield() const { return pieces_; }
  // Null until one is loaded.
  const CTorrent* Torrent() const { return torrent_ ? &*torrent_ : nullptr; }
  // Every byte is held and every piece verified or restored.
  bool IsComplete() const;
  // Whether the bytes lie within one piece that is verified or restored, so that they may be given to a peer.
  bool Holds(uint32_t piece, uint32_t begin, uint32_t length) const;

  bool SetFileLen(uint64_t length);
  bool RestoreBitfield(ByteSpan bits);
  // The torrent must match the file id. It sets the length when that is not known yet: the file id does not cover the
  // length, so the task decides when a peer's torrent may do so.
  bool LoadTorrentFromMemory(ByteSpan bytes, std::wstring_view file_id, TorrentOrigin origin = TorrentOrigin::Trusted);
  bool LoadTorrentFromFile(const std::wstring& path, std::wstring_view file_id);

  bool InitCid(uint32_t cid, uint32_t ip, uint16_t port, uint32_t now = GetTickCount());
  bool InitPeerCid(uint32_t cid, uint32_t ip, uint16_t port, ByteSpan bitfield, TransportKind transport,
                   int peer_version, uint32_t now = GetTickCount());
  bool SetPeerBitfield(uint32_t cid, ByteSpan bitfield);
  bool SetPeerHave(uint32_t cid, uint32_t piece);
  // True also when there is no such record. The blocks that the connection was fetching are free again.
  bool CancelCID(uint32_t cid);
  void ClearCids();
  const PartRecord* FindRecord(uint32_t cid) const;
  const HostRecord* GetHostRecord(uint32_t ip, uint16_t port) const;
  int RecordCount(ConnectionKind kind) const;
  // The peers that have every piece and room for another request.
  std::vector<uint32_t> GetReadySeeds() const;

  // The two writes are true while the range or slice stays open. When it is finished they give false with RangeDone.
  std::optional<ByteRange> AllocRange(uint32_t cid, uint32_t now = GetTickCount());
  bool WriteRange(uint32_t cid, uint64_t begin, uint64_t end, uint32_t now = GetTickCount());
  std::optional<PieceSlice> AllocSlice(uint32_t cid, uint32_t now = GetTickCount());
  bool WriteSlice(uint32_t cid, uint32_t piece, uint32_t begin, uint32_t end, uint32_t now = GetTickCount());
  // Whether the bytes continue an outstanding slice of that peer, stay inside it and may count.
  bool IsRequested(uint32_t cid, uint32_t piece, uint32_t begin, uint32_t end) const;
  // How many of the connection's bytes at `offset` should go to disk; ask before the write that counts them. Bytes
  // that will not be counted could damage a restored piece, or spoil a piece for which another source gets the blame.
  size_t WantedLength(uint32_t cid, uint64_t offset, size_t length) const;

  bool OnPieceVerified(uint32_t piece);
  // Frees the piece's blocks and bars each source from those it delivered. False when the piece was waiting for
  // re-fetch already.
  bool OnPieceFailed(uint32_t piece);
  // Whether every source has, on its own, spoiled this piece three more times. The download cannot succeed then.
  bool IsHopeless(uint32_t piece, uint32_t now = GetTickCount()) const;
  // Whether blocks are missing and this connection's source is barred from all of them, so that its place is better
  // given to another source.
  bool IsShutOut(uint32_t cid) const;
  // False for data that starts inside a block of a piece that waits for re-fetch; else the piece waits no longer.
  bool TakeRefetch(uint32_t piece, uint64_t offset);

 private:
  static constexpr uint32_t kLeastMinSplit = 2;

  enum class RangeSearch { LongestRun = 0, SingleBlock = 1 };
  enum class SliceSearch { FromTheEnd = 2, FewestSources = 3 };

  // A piece that failed its check and has not passed one since.
  //
  // When several sources fill a piece, a failure bars the honest ones too. So once a block is barred for everyone, the
  // piece is contested: the bars are lifted, and sources take turns at fetching all of it, which shows who is at fault.
  // A turn passes on when its holder falls silent or its time is up.
  //
  // A turn cut for time was not shown to be the source's fault: a source that is honest but slow loses its turns so
  // too. So a cut costs precedence but does not count towards giving the piece up. A source is cut again only to make
  // way for one that has wasted fewer turns: else a slow one would keep a fast one waiting as long as it shows life.
  struct FailedPiece {
    int WastedTurns(const HostRecord* host) const;
    int CutsForTime(const HostRecord* host) const;
    // The wasted turns that its own failed checks or its silence ended.
    int SpoiledTurns(const HostRecord* host) const { return WastedTurns(host) - CutsForTime(host); }

    bool awaits_refetch = false;
    bool contested = false;
    const HostRecord* turn = nullptr;
    uint32_t turn_tick = 0;
    // Turns that ended in a failed check, in silence, or unfinished when their time was up.
    std::map<const HostRecord*, int> wasted_turns;
    // The turns of each that ran out of time. Its turns then end for time only while another waits that has wasted
    // fewer.
    std::map<const HostRecord*, int> cuts_for_time;
  };
  enum class TurnEnd { NotYet, Silence, Time };

  bool Succeed();
  bool Fail(PieceStatus status);
  // These set the status when they refuse.
  bool CheckUnlocked();
  bool CheckLength();
  PartRecord* CheckRecord(uint32_t cid);
  PartRecord* CheckRecord(uint32_t cid, ConnectionKind kind);

  bool __LoadTorrent(ByteSpan bytes, std::wstring_view file_id, TorrentOrigin origin);
  PartRecord* AddRecord(uint32_t cid, uint32_t ip, uint16_t port, ConnectionKind kind, uint32_t now);
  void FreeBlocks(uint32_t cid);
  void ForgetIdleHost(const HostRecord* host);
  void AddRange(PartRecord& record, ByteRange range, uint32_t now);
  void NoteNothingLeft(const PartRecord& record, uint32_t now);
  void MarkDelivered(PartRecord& record, uint32_t block);
  template <typename... Args>
  void LogOutcome(std::wstring_view head, const Args&... args) const {
    if (EngineLog().Accepts(LogLevel::Debug)) LogWithCounters(Format(head, task_id_, args...));
  }
  void LogWithCounters(std::wstring_view head) const;

  std::optional<ByteRange> ChooseRange(PartRecord& record, uint32_t now);
  bool AccountRange(uint32_t cid, uint64_t begin, uint64_t end, uint32_t now);
  bool CountBlocks(PartRecord& record, uint32_t first_block, uint32_t end_block);
  uint32_t EndOfWanted(const HostRecord& host, uint32_t first_block, uint32_t end_block) const;
  std::optional<PieceSlice> ChooseSlice(PartRecord& record, uint32_t now);
  bool AccountSlice(uint32_t cid, const PieceSlice& part, uint32_t now);
  void CountPeerBytes(PartRecord& record, uint32_t length, bool duplicate);
  std::optional<size_t> FindRequest(const PartRecord& record, const PieceSlice& part) const;
  bool MayContinue(const RangeEntry& range);
  bool IsRefused(const RangeEntry& range) const;

  std::optional<ByteRange> FindRange(const PartRecord& record, RangeSearch search, uint32_t now);
  std::optional<uint32_t> FindSlice(const PartRecord& record, SliceSearch search, uint32_t now);
  std::optional<uint32_t> FindSliceFromTheEnd(const PartRecord& record) const;
  bool UpdateWindow();
  std::vector<SliceCandidate> BuildRunCandidates(const HostRecord& host, uint32_t now);
  std::vector<SliceCandidate> BuildBlockCandidates(const HostRecord& host, uint32_t now);

  bool IsBarred(const HostRecord& host, uint32_t block) const;
  void SpoilRanges(uint32_t piece);
  std::set<const HostRecord*> TakeBack(uint32_t piece);
  void LiftBars(uint32_t piece);
  bool TakeTurns(const PartRecord& record, uint32_t now);
  bool MayTakeTurn(const HostRecord& host, uint32_t piece, const FailedPiece& failed, uint32_t now) const;
  TurnEnd HowTurnEnds(uint32_t piece, const FailedPiece& failed, const std::set<const HostRecord*>& sources,
                      uint32_t now) const;
  std::set<const HostRecord*> ActiveSources(uint32_t piece, uint32_t now) const;

  uint32_t task_id_;
  PieceStatus status_ = PieceStatus::Ok;
  bool locked_ = false;
  std::optional<CTorrent> torrent_;
  FileGeometry geometry_;
  PieceCounters counters_;
  CBitField pieces_;
  BlockTable blocks_;
  // The highest block that may be missing. Peers work down from here, servers up from the start.
  uint32_t window_top_ = 0;
  uint32_t min_split_ = kLeastMinSplit;
  std::map<uint32_t, PartRecord> records_;
  // By address and port.
  std::map<std::pair<uint32_t, uint16_t>, HostRecord> hosts_;
  std::map<uint32_t, FailedPiece> failed_pieces_;
};
