// What a task asks of the disk thread. The answers are the task messages EVT_DISK_*.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/queue/payload.h"

// With the fields that each type uses.
enum class DiskRequestType {
  OpenForWriting = 0,  // value the file's size; text its path
  OpenForSeeding = 1,  // value the file's size; text its path
  SetPieceHashes = 2,  // data 20 bytes for each piece
  Write = 3,           // value the offset; data
  CheckPiece = 4,      // value the piece
  Read = 5,            // value the offset; size at most one slice; cookie, which comes back with the bytes
  CheckFile = 6,       // text the file id
  Close = 7,           // value 1 to delete the file
  Rename = 8,          // text the new path
  Stop = 9,
};

struct DiskRequest {
  DiskRequestType type{};
  uint32_t task_id = 0;
  uint64_t value = 0;
  uint32_t size = 0;
  uint32_t cookie = 0;
  Payload data;
  std::wstring text;
};
