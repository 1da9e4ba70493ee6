// The data file of one task: stores slices, verifies pieces and reports to the task thread. Disk thread only.
//
// While the file is not open, every request is answered with EVT_DISK_ERROR. In EVT_DISK_PIECE_VERIFIED, `size` is 1
// when the verdict rests on the piece's hash and 0 when there was no hash list to ask.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_handle.h"
#include "engine/core/piece/file_geometry.h"
#include "engine/core/piece/torrent.h"
#include "engine/core/util/bit_field.h"
#include "engine/core/util/sha1.h"

class CDiskFile {
 public:
  enum class Mode { ReadWrite = 0, ReadOnly = 1 };

  CDiskFile(uint32_t task_id, uint64_t size);

  // Also gives the file its size.
  bool Open(const std::wstring& path, Mode mode);
  void Close() { handle_.Reset(); }
  uint32_t TaskId() const { return task_id_; }
  const std::wstring& Path() const { return path_; }

  // Also verifies the pieces that are on disk already, and reports those that fail.
  bool SetPieceHashes(ByteSpan hashes);
  // False when the bytes do not lie within the file. A slice that is on disk is never written again.
  bool WriteData(uint64_t offset, ByteSpan data);
  void ReadData(uint32_t cookie, uint64_t offset, uint32_t length);
  void CheckPiece(uint32_t piece);
  // Gives up, without a report, when `cancel` turns true.
  void CheckFileHash(std::wstring_view file_id, const std::atomic<bool>& cancel);
  // Leaves the file open for reading under its new name.
  bool RenameFile(const std::wstring& new_path);

 private:
  bool __open_file(const std::wstring& path, Mode mode);
  bool SetFileSize(uint64_t size);
  bool __write_disk(uint64_t offset, ByteSpan data);
  bool __read_disk(uint64_t offset, std::span<uint8_t> out);
  bool Fail(const wchar_t* call);
  bool RequireOpen();
  bool MoveTo(const std::wstring& new_path);

  size_t WholeSlicesAhead(uint32_t slice, size_t available) const;
  void WriteSlice(uint32_t slice, uint32_t offset_in_slice, ByteSpan data);
  void StoreSlices(uint32_t first_slice, ByteSpan data);
  void DropBuffers(uint32_t first_slice, uint32_t end_slice);
  void OnPieceComplete(uint32_t piece);
  bool IsRangeOnDisk(uint32_t first_slice, uint32_t end_slice) const;
  bool IsPieceOnDisk(uint32_t piece) const;

  std::optional<Sha1Digest> HashPiece(uint32_t piece);
  bool __check_piece_hash(uint32_t piece);
  void ResetPieceSlices(uint32_t piece);
  void ReportPiece(uint32_t piece, bool good);

  uint32_t task_id_;
  DWORD last_error_ = ERROR_SUCCESS;
  std::wstring path_;
  UniqueFile handle_;
  FileGeometry geometry_;
  PieceHashList piece_hashes_;
  // The pieces that are on disk and, when there are hashes, verified.
  CBitField pieces_;
  CBitField slices_on_disk_;
  // The beginnings of slices that arrive in parts.
  std::map<uint32_t, Bytes> slice_buffers_;
  Bytes piece_buffer_;
};
