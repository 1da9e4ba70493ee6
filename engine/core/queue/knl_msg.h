// The message through which every other thread talks to the task thread. A "cid" is a connection id.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/queue/payload.h"

// Parameters that are not named are 0. "Waits" marks the messages whose sender waits for an answer.
enum KnlMsgType : uint32_t {
  KNL_CREATE_TASK = 0,  // waits; the task id field carries the caller value
  KNL_START_TASK = 1,
  KNL_STOP_TASK = 2,
  KNL_STOP_SEED = 3,
  KNL_REMOVE_TASK = 4,
  KNL_TASK_INFO = 5,       // waits
  KNL_FINISH_MESSAGE = 6,  // waits
  KNL_UPDATE_REG_INFO = 7,
  KNL_STOP_ALL = 8,
  KNL_SET_OPTION = 9,         // p1 kind; data
  KNL_QUERY_NET_INFO = 10,    // waits
  KNL_QUERY_PEER_LIST = 11,   // waits
  KNL_QUERY_PEER_STATS = 12,  // waits

  HttpMsgDns = 100,        // p1 non-zero if by DNS proxy; data narrow host name; data2 IPv4 addresses, network order
  HttpMsgConnected = 101,  // p1 cid
  HttpMsgHeader = 102,     // p1 cid; p2 HTTP status
  HttpMsgData = 103,       // p1 cid; p2 file offset; data body bytes
  HttpMsgClosed = 104,     // p1 cid; p2 HttpCloseReason
  HttpMsgRelease = 105,    // p1 cid
  HttpMsgProxyAuth = 106,  // no task; data ProxyCredential

  EVT_TRACKER_PEERS = 200,      // p1 server IPv4; p2 its port; p3 round trip in ms; data peer-list reply
  EVT_TRACKER_NOTIFY = 201,     // no task; data peer-list reply with one entry; data2 info hash
  EVT_PEER_INCOMING = 202,      // no task; attachment the accepted connection; data2 info hash
  EVT_PEER_BITFIELD = 203,      // p1 cid; data
  EVT_PEER_CANCEL = 204,        // p1 cid; p2 piece; p3 offset in the piece; size length
  EVT_PEER_INTERESTED = 205,    // p1 cid
  EVT_PEER_UNCHOKE = 206,       // p1 cid
  EVT_PEER_HANDSHAKE = 207,     // p1 cid
  EVT_PEER_PIECE = 208,         // p1 cid; p2 piece; p3 offset in the piece; data
  EVT_PEER_REQUEST = 209,       // p1 cid; p2 piece; p3 offset in the piece; size length
  EVT_PEER_META_FILE = 210,     // p1 cid; data torrent
  EVT_PEER_META_REQ = 211,      // p1 cid
  EVT_PEER_HAVE = 212,          // p1 cid; p2 piece
  EVT_PEER_DISCONNECT = 213,    // p1 cid; p2 close reason
  EVT_PEER_SEED_DONE = 214,     // p1 cid
  EVT_TRACKER_LOGIN = 215,      // no task
  KNL_FIND_TASK_BY_HASH = 216,  // waits

  EVT_DISK_OPEN = 300,            // p1 opened; p2 Win32 error
  EVT_DISK_ERROR = 301,           // p1 slice whose write failed; p3 Win32 error
  EVT_DISK_PIECE_VERIFIED = 302,  // p1 piece; p2 matched; p3 Win32 error; size 1 if there were hashes to match
  EVT_DISK_READ = 303,            // p1 cid; p2 file offset; p3 read; data, or else size the Win32 error
  EVT_DISK_RENAME = 304,          // p1 renamed; p2 Win32 error
  EVT_DISK_FILE_HASH = 305,       // p1 matched; p2 Win32 error
};

// An object that travels with a message. The message's type tells which derived class it is.
struct KnlAttachment {
  virtual ~KnlAttachment() = default;
};

// Owns all it carries, so a message that is dropped leaks nothing.
struct KnlMsg {
  KnlMsgType type{};
  uint32_t task_id = 0;
  uint64_t p1 = 0;
  uint64_t p2 = 0;
  uint64_t p3 = 0;
  uint64_t size = 0;  // the length of `data`, or a parameter of its own when there is no data
  Payload data;
  Payload data2;
  std::shared_ptr<KnlAttachment> attachment;
};
