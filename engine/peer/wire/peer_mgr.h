// The peer side of one download: it asks the tracker for peers, keeps a record of each, owns the connections and counts
// what they carry. Task thread only.
//
// Addresses and ports are in network order. An operation on a connection id ("cid") that is not open answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "engine/core/engine_records.h"
#include "engine/core/log/track_log.h"
#include "engine/core/util/bit_field.h"
#include "engine/core/util/rate_meter.h"
#include "engine/peer/wire/peer_conn.h"

enum class PeerState : int32_t { New = 0, Connected = 1, Closed = 2 };

enum class IpClass { Invalid = 0, Private = 1, Public = 2 };

IpClass GetIpClass(uint32_t ip);

// It outlives its connection, so that the tracker's next answer does not have the address tried again.
struct PeerRecord {
  PeerState state = PeerState::New;
  uint32_t ip = 0;
  uint16_t port = 0;
  bool replace = false;  // The peer asked for the connection, or made it.
  uint16_t version = 0;
  uint32_t cid = 0;
  NatType nat_type = NatType::Open;
  uint32_t bytes_downloaded = 0;
  uint32_t bytes_uploaded = 0;
  uint32_t pieces_received = 0;
  uint32_t requests_received = 0;
  uint32_t last_requested_piece = 0;
  uint32_t last_data_tick = 0;
  uint32_t last_request_tick = 0;
  PeerId peer_id{};
  CBitField bits;
};

struct PeerConnEntry {
  uint32_t connect_tick = GetTickCount();
  int32_t handshake_ms = -1;
  int32_t bitfield_ms = -1;
  CRateMeter meter;
  std::shared_ptr<CPeerConn> connection;
  std::shared_ptr<PeerRecord> peer;
  // What the disk thread is reading for this peer.
  uint64_t bytes_being_read = 0;
  uint32_t reads_under_way = 0;
};

struct PeerTotals {
  uint64_t file_size = 0;
  uint32_t connections = 0;
  uint32_t upload_rate = 0;  // Both over ten seconds.
  uint32_t download_rate = 0;
  uint32_t average_upload_rate = 0;
  uint32_t average_download_rate = 0;
  uint64_t bytes_uploaded = 0;
};

class CPeerMgr {
 public:
  CPeerMgr();
  CPeerMgr(const CPeerMgr&) = delete;
  CPeerMgr& operator=(const CPeerMgr&) = delete;
  ~CPeerMgr();

  // `info_hash` is 40 hexadecimal digits.
  void Init(std::wstring_view info_hash, uint64_t file_size, uint32_t task_id, uint32_t max_peers);
  void Start() { SendRequestPeers(); }
  void Stop() { CloseAll(); }
  void Uninit() {}
  void OnTick(uint32_t now = GetTickCount());
  bool SendRequestPeers();
  // Only the first size other than 0 counts.
  void SetFileSize(uint64_t file_size);
  uint64_t GetFileSize() const { return file_size_; }
  // How many more peers are asked for the torrent after their handshake.
  void SetMetaRequestBudget(int32_t budget) { meta_request_budget_ = budget; }
  // The handler hears of each connection that is closed singly, for whatever reason, but not of CloseAll.
  void SetCloseHandler(std::function<void(uint32_t cid)> handler) { close_handler_ = std::move(handler); }

  // True when the reply carried entries. The tracker's port is in host order.
  bool OnPeerList(ByteSpan reply, uint32_t tracker_ip, uint16_t tracker_port, uint32_t cost_ms);
  // The id that the accepted connection was given.
  std::optional<uint32_t> OnIncomingHandshake(std::shared_ptr<CPeerConn> connection);
  bool ConnectPeer(uint32_t cid, const std::shared_ptr<PeerRecord>& peer);
  bool AddIncoming(uint32_t cid, const std::shared_ptr<PeerRecord>& peer, std::shared_ptr<CPeerConn> connection);
  bool CloseConnection(uint32_t cid, CloseReason reason, uint32_t error_code);
  void CloseAll();
  void RemovePeer(uint32_t cid);
  PeerConnEntry* FindConnection(uint32_t cid);
  PeerRecord* FindPeer(uint32_t ip, uint16_t port);

  // These send only to a peer whose handshake is done.
  bool SendRequest(uint32_t cid, uint32_t index, uint32_t begin, uint32_t end);
  bool SendPiece(uint32_t cid, uint32_t index, uint32_t begin, ByteSpan data);
  bool SendBitfield(uint32_t cid, ByteSpan bits);
  bool SendMetaRequest(uint32_t cid);
  bool SendMetaFile(uint32_t cid, ByteSpan torrent);
  void BroadcastHave(uint32_t index);

  bool OnHandshake(uint32_t cid);
  bool OnBitfield(uint32_t cid, ByteSpan bits);
  bool OnHave(uint32_t cid, uint32_t index);
  bool OnInterested(uint32_t cid);
  // True when the task is to read the slice now and answer with SendPiece. Otherwise the request comes again when the
  // upload budget allows, or the peer was closed for asking for far more than it reads.
  bool OnRequest(uint32_t cid, uint32_t index, uint32_t begin, uint32_t length);
  bool OnPieceData(uint32_t cid, uint32_t length);
  bool OnCancel(uint32_t cid, uint32_t index, uint32_t begin, uint32_t end);
  bool OnDisconnect(uint32_t cid, uint32_t reason);
  bool DisconnectSeed(uint32_t cid);

  // For a task that is complete: posts EVT_PEER_SEED_DONE for each connected peer that is complete too.
  void DisconnectSeeds();
  uint32_t CountSeeds() const;
  PeerTotals GetStats();
  uint32_t GetDownRate(uint32_t seconds) { return meter_.DownRate(seconds); }
  void GetStatRecord(PeerMgrStats& stats);
  void ExportPeers(PeerExportRequest& request);
  std::string GetSeedList() const;

 private:
  void ConnectListedPeer(const PeerRecord& listed);
  std::shared_ptr<PeerRecord> AddPeer(const PeerRecord& peer);
  void ForgetPeer(uint32_t cid);
  bool MakeRoomForUnasked();
  PeerConnEntry& AddEntry(uint32_t cid, const std::shared_ptr<PeerRecord>& peer, std::shared_ptr<CPeerConn> connection);
  void TrackConnect(uint32_t cid, const PeerConnEntry& entry) const;
  void ReleaseEntry(uint32_t cid, PeerConnEntry& entry, CloseReason reason, uint32_t error_code) const;
  PeerConnEntry* FindConnected(uint32_t cid);
  bool IsSeed(const PeerRecord& peer) const;
  void ExportPeer(const PeerRecord& peer, PeerExportRecord& row);

  uint64_t file_size_ = 0;
  uint32_t piece_count_ = 0;
  uint32_t task_id_ = 0;
  Sha1Digest info_hash_{};
  uint32_t max_peers_ = 50;
  uint32_t last_request_tick_ = 0;
  uint32_t request_interval_ms_;
  int32_t meta_request_budget_ = 0;
  // The running counters; GetStatRecord adds what has to be worked out.
  PeerMgrStats counters_{};
  CRateMeter meter_;
  std::list<std::shared_ptr<PeerRecord>> peers_;
  std::map<uint32_t, PeerConnEntry> connections_;
  std::function<void(uint32_t cid)> close_handler_;
};
