// The records that the engine's API exchanges with its host, besides P2SPTaskInfo. Addresses and ports are in network
// order unless said otherwise.
#pragma once

#include <cstdint>

// Bytes per second; 0 is no limit.
struct SpeedLimit {
  int32_t reserved;
  int32_t download;
  int32_t upload;
};

// The kinds of SetP2spOption.
enum P2spOption : int32_t {
  kOptionLogLevel = 0,      // a uint32_t from 0 (debug) to 3 (error)
  kOptionSpeedLimit = 1,    // a SpeedLimit
  kOptionReloadConfig = 2,  // no data: reads livep.dat again
};

#pragma pack(push, 1)

struct NetInfo {
  uint32_t size = sizeof(NetInfo);
  uint32_t nat_type;
  uint32_t dns_proxy_ip;
  uint32_t tracker_ip;  // this and all below in host order
  uint16_t tracker_port;
  uint32_t agent_ip;  // this and its port are left alone while there is no agent address
  uint16_t agent_port;
  uint32_t logged_in;
  uint16_t tcp_port;  // both are the listen port
  uint16_t udp_port;
};

struct PeerMgrStats {
  uint32_t size = sizeof(PeerMgrStats);
  uint32_t connections;
  uint32_t seeds;
  uint32_t leechers;
  uint32_t accepted_connections;
  uint32_t open_connections;  // the same as `connections`
  uint32_t tracker_requests;
  uint32_t tracker_all_peers;
  uint32_t tracker_all_seeds;
  uint32_t download_rate;  // both over six seconds
  uint32_t upload_rate;
  uint32_t requests_received;
  uint32_t bytes_uploaded;
  uint32_t bytes_downloaded;
  uint32_t meta_responses_sent;
  uint32_t meta_bytes_sent;
  uint32_t last_requested_piece;
  uint32_t last_requester_ip;
  uint16_t last_requester_port;
  uint32_t last_tracker_request_tick;
  uint32_t reserved[2];
};

struct PeerExportRecord {
  uint32_t ip;
  uint16_t port;
  uint8_t peer_id[20];
  uint32_t nat_type;
  uint32_t version;
  uint32_t state;
  uint32_t protocol;  // 1 TCP, 3 uTP; written only while the peer has a transport
  uint32_t transport_bytes_sent;
  uint32_t transport_bytes_received;
  uint32_t bytes_downloaded;
  uint32_t pieces_received;
  uint32_t bytes_uploaded;
  uint32_t requests_received;
  uint32_t is_seed;
  uint32_t unused1;
  uint32_t pieces_held;
  uint32_t piece_count;
  uint32_t last_data_tick;
  uint32_t last_request_tick;
  uint32_t unused2[2];
};

#pragma pack(pop)

struct PeerExportRequest {
  uint32_t size = sizeof(PeerExportRequest);
  uint32_t peer_count;  // filled in: all peers known, also those that did not fit
  uint32_t capacity;    // of `records`
  uint32_t record_size = sizeof(PeerExportRecord);
  PeerExportRecord* records;
};

struct ProxyTestRecord {
  int32_t is_socks;
  wchar_t host[2048];
  wchar_t user[50];
  wchar_t password[2098];
  int32_t port;
};

struct ProxyTestAnswer {
  int32_t reserved;
  int32_t auth_type;  // the ProxyAuthType of the last attempt; written only when the test failed
};

static_assert(sizeof(SpeedLimit) == 12);
static_assert(sizeof(NetInfo) == 32);
static_assert(sizeof(PeerMgrStats) == 86);
static_assert(sizeof(PeerExportRecord) == 98);
static_assert(sizeof(PeerExportRequest) == 20);
static_assert(sizeof(ProxyTestRecord) == 8400);
