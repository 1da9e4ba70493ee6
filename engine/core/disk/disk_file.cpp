#include "engine/core/disk/disk_file.h"

#include "common/files.h"
#include "engine/core/disk/preallocation.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/convert.h"

CDiskFile::CDiskFile(uint32_t task_id, uint64_t size) : task_id_(task_id) {
  if (size == 0) EngineLog().Error(L"[CDiskFile::CDiskFile] zero file length");
  if (size == 0 || size > kMaxFileLength) return;
  geometry_ = FileGeometry{size};
  pieces_.Grow(geometry_.PieceBitfieldBytes());
  slices_on_disk_.Grow(geometry_.BlockBitfieldBytes());
}

bool CDiskFile::Open(const std::wstring& path, Mode mode) {
  const bool opened = __open_file(path, mode) && SetFileSize(geometry_.length);
  if (!opened) Close();
  TaskQueue::PostEvent2(task_id_, EVT_DISK_OPEN, opened, last_error_);
  return opened;
}

bool CDiskFile::SetPieceHashes(ByteSpan hashes) {
  if (!RequireOpen() || hashes.size() != geometry_.piece_count * sizeof(Sha1Digest)) return false;
  piece_hashes_ = SplitHashes(hashes);
  for (uint32_t piece = 0; piece < geometry_.piece_count; ++piece) {
    if (pieces_.IsSet(piece) && !__check_piece_hash(piece)) ReportPiece(piece, false);
  }
  return true;
}

bool CDiskFile::WriteData(uint64_t offset, ByteSpan data) {
  if (!RequireOpen() || offset > geometry_.length || data.size() > geometry_.length - offset) return false;
  while (!data.empty()) {
    const uint32_t slice = FileGeometry::BlockAt(offset);
    const auto offset_in_slice = static_cast<uint32_t>(offset % kSliceSize);
    size_t count = offset_in_slice == 0 ? WholeSlicesAhead(slice, data.size()) : 0;
    if (count > 0) {
      StoreSlices(slice, data.first(count));
    } else {
      count = std::min<size_t>(data.size(), kSliceSize - offset_in_slice);
      WriteSlice(slice, offset_in_slice, data.first(count));
    }
    offset += count;
    data = data.subspan(count);
  }
  return true;
}

void CDiskFile::ReadData(uint32_t cookie, uint64_t offset, uint32_t length) {
  if (!RequireOpen()) return;
  Bytes data(length <= kSliceSize && offset < geometry_.length ? length : 0);
  if (!data.empty() && __read_disk(offset, data)) {
    TaskQueue::PostMsg(task_id_, EVT_DISK_READ, cookie, offset, true, data);
    return;
  }
  const DWORD error = data.empty() ? ERROR_INVALID_PARAMETER : last_error_;
  TaskQueue::PostMsg({.type = EVT_DISK_READ, .task_id = task_id_, .p1 = cookie, .p2 = offset, .size = error});
}

void CDiskFile::CheckPiece(uint32_t piece) {
  if (RequireOpen()) ReportPiece(piece, __check_piece_hash(piece));
}

void CDiskFile::CheckFileHash(std::wstring_view file_id, const std::atomic<bool>& cancel) {
  if (!RequireOpen()) return;
  CSha1 all_hashes;
  for (uint32_t piece = 0; piece < geometry_.piece_count; ++piece) {
    if (cancel) return;
    const auto hash = HashPiece(piece);
    if (!hash) {
      TaskQueue::PostEvent2(task_id_, EVT_DISK_FILE_HASH, false, last_error_);
      return;
    }
    all_hashes.Update(*hash);
  }
  Sha1Digest expected{}, actual{};
  all_hashes.Final(actual);
  const bool matches = HexToHash(file_id, expected) && actual == expected;
  if (!matches) last_error_ = ERROR_CRC;
  TaskQueue::PostEvent2(task_id_, EVT_DISK_FILE_HASH, matches, last_error_);
}

bool CDiskFile::RenameFile(const std::wstring& new_path) {
  if (!RequireOpen()) return false;
  const bool renamed = MoveTo(new_path) && __open_file(new_path, Mode::ReadOnly);
  TaskQueue::PostEvent2(task_id_, EVT_DISK_RENAME, renamed, last_error_);
  return renamed;
}

bool CDiskFile::__open_file(const std::wstring& path, Mode mode) {
  // A file to seed from is never created: an empty one would pass for the finished download.
  handle_ = mode == Mode::ReadOnly ? OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_DELETE)
                                   : UniqueFile{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!handle_) {
    last_error_ = GetLastError();
    EngineLog().Error(L"[CDiskFile::__open_file] create file(%s) fail! error code is %d", path, last_error_);
    return false;
  }
  path_ = path;
  return true;
}

bool CDiskFile::SetFileSize(uint64_t size) {
  if (size == 0) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  const auto current = FileSize(handle_.Get());
  if (current == size) return true;
  if (!current || !ResizeFile(handle_.Get(), size)) return Fail(L"[CDiskFile::SetFileSize] SetEndOfFile");
  SkipZeroFill(handle_.Get(), path_, size);
  return true;
}

bool CDiskFile::__write_disk(uint64_t offset, ByteSpan data) {
  return WriteAt(handle_.Get(), offset, data) || Fail(L"[CDiskFile::__write_disk] WriteFile");
}

bool CDiskFile::__read_disk(uint64_t offset, std::span<uint8_t> out) {
  return ReadAt(handle_.Get(), offset, out) || Fail(L"[CDiskFile::__read_disk] ReadFile");
}

bool CDiskFile::Fail(const wchar_t* call) {
  last_error_ = GetLastError();
  EngineLog().Error(L"%s fail, error code is %d", call, last_error_);
  return false;
}

bool CDiskFile::RequireOpen() {
  if (!handle_) TaskQueue::PostMsg(task_id_, EVT_DISK_ERROR, 0, 0, last_error_);
  return static_cast<bool>(handle_);
}

bool CDiskFile::MoveTo(const std::wstring& new_path) {
  // A running program cannot be deleted, but it can be moved aside.
  const wchar_t* target = new_path.c_str();
  if (GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(target) &&
      !MoveFileW(target, Format(L"%s.%u", new_path, GetTickCount()).c_str())) {
    last_error_ = GetLastError();
    EngineLog().Error(L"[CDiskFile::RenameFile] file(%s) already exist", new_path);
    return false;
  }
  Close();
  return MoveFileW(path_.c_str(), target) || Fail(L"[CDiskFile::RenameFile] MoveFile");
}

// How many of the available bytes make up whole slices that are still wanted, up to the end of the piece. They go to
// disk in one call.
size_t CDiskFile::WholeSlicesAhead(uint32_t slice, size_t available) const {
  size_t count = 0;
  for (const uint32_t end = geometry_.EndBlock(geometry_.PieceOf(slice)); slice < end; ++slice) {
    if (slices_on_disk_.IsSet(slice) || available - count < geometry_.BlockLength(slice)) break;
    count += geometry_.BlockLength(slice);
  }
  return count;
}

// A slice is filled front to back. A part that would leave a gap is dropped; that also covers the rest of a slice whose
// start went with a failed piece.
void CDiskFile::WriteSlice(uint32_t slice, uint32_t offset_in_slice, ByteSpan data) {
  if (slices_on_disk_.IsSet(slice) || (offset_in_slice > 0 && !slice_buffers_.contains(slice))) return;
  Bytes& buffer = slice_buffers_[slice];
  if (offset_in_slice > buffer.size() || offset_in_slice + data.size() <= buffer.size()) return;
  buffer.reserve(kSliceSize);
  buffer.resize(offset_in_slice + data.size());
  std::ranges::copy(data, buffer.begin() + offset_in_slice);
  if (buffer.size() == geometry_.BlockLength(slice)) StoreSlices(slice, std::exchange(buffer, {}));
}

void CDiskFile::StoreSlices(uint32_t first_slice, ByteSpan data) {
  const auto end_slice = static_cast<uint32_t>(first_slice + DivideRoundingUp(data.size(), kSliceSize));
  DropBuffers(first_slice, end_slice);
  if (!__write_disk(FileGeometry::BlockOffset(first_slice), data)) {
    TaskQueue::PostMsg(task_id_, EVT_DISK_ERROR, first_slice, 0, last_error_);
    return;
  }
  for (uint32_t slice = first_slice; slice < end_slice; ++slice) slices_on_disk_.SetBit(slice);
  if (const uint32_t piece = geometry_.PieceOf(first_slice); IsPieceOnDisk(piece)) OnPieceComplete(piece);
}

void CDiskFile::DropBuffers(uint32_t first_slice, uint32_t end_slice) {
  slice_buffers_.erase(slice_buffers_.lower_bound(first_slice), slice_buffers_.lower_bound(end_slice));
}

void CDiskFile::OnPieceComplete(uint32_t piece) {
  pieces_.SetBit(piece);
  ReportPiece(piece, piece_hashes_.empty() || __check_piece_hash(piece));
}

bool CDiskFile::IsRangeOnDisk(uint32_t first_slice, uint32_t end_slice) const {
  for (uint32_t slice = first_slice; slice < end_slice; ++slice) {
    if (!slices_on_disk_.IsSet(slice)) return false;
  }
  return true;
}

bool CDiskFile::IsPieceOnDisk(uint32_t piece) const {
  return IsRangeOnDisk(geometry_.FirstBlock(piece), geometry_.EndBlock(piece));
}

std::optional<Sha1Digest> CDiskFile::HashPiece(uint32_t piece) {
  piece_buffer_.resize(geometry_.PieceLength(piece));
  if (!__read_disk(geometry_.PieceOffset(piece), piece_buffer_)) return std::nullopt;
  return CSha1::Of(piece_buffer_);
}

// A piece that cannot be read back is reset like a wrong one, because the task fetches it again either way.
bool CDiskFile::__check_piece_hash(uint32_t piece) {
  if (piece >= piece_hashes_.size() || !pieces_.IsSet(piece)) return false;
  if (HashPiece(piece) == piece_hashes_[piece]) return true;
  EngineLog().Warn(L"[__check_piece_hash] id:%d, piece:%d", task_id_, piece);
  pieces_.ClearBit(piece);
  ResetPieceSlices(piece);
  return false;
}

void CDiskFile::ResetPieceSlices(uint32_t piece) {
  for (uint32_t slice = geometry_.FirstBlock(piece); slice < geometry_.EndBlock(piece); ++slice) {
    slices_on_disk_.ClearBit(slice);
  }
}

void CDiskFile::ReportPiece(uint32_t piece, bool good) {
  TaskQueue::PostMsg({.type = EVT_DISK_PIECE_VERIFIED,
                      .task_id = task_id_,
                      .p1 = piece,
                      .p2 = good,
                      .p3 = last_error_,
                      .size = !piece_hashes_.empty()});
}
