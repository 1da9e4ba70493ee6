#include "engine/core/disk/file_mgr.h"

#include <array>

#include "common/files.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/piece_size.h"

namespace {

// Neither kind of file can be shorter.
constexpr uint64_t kMinFileSize = 13;
static_assert(kResumeMemHeaderSize < kMinFileSize);

// The errors of CreateFile that mean there is no file for us.
constexpr DWORD kAbsenceErrors[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                                    ERROR_BAD_UNIT,       ERROR_NOT_READY,      ERROR_BAD_NETPATH,
                                    ERROR_INVALID_NAME,   ERROR_LOGON_FAILURE};

}  // namespace

CFileMgr::CFileMgr(const std::wstring& target_path, uint32_t task_id) : task_id_(task_id) {
  if (target_path.empty()) {
    Refuse(L"CFileMgr", L"parameter pFileName can not be null", kMissingArgument, 0);
    return;
  }
  mem_file_.path = MakeResumeName(target_path, L".mem");
  torrent_file_.path = MakeResumeName(target_path, L".trt");
}

std::wstring CFileMgr::MakeResumeName(std::wstring_view target_path, std::wstring_view suffix) {
  std::wstring name{target_path};
  // Windows takes "/" for a separator too; left in, it would lead out of the temporary folder.
  std::ranges::replace_if(
      name, [](wchar_t c) { return c == L':' || c == L'\\' || c == L'/'; }, L'_');
  return Format(L"%s%s%s", EnginePaths.temp_directory, name, suffix);
}

bool CFileMgr::IsFileExisting(const std::wstring& path) {
  if (path.empty()) {
    EngineLog().Error(L"exception raised in method CFileMgr::IsFileExisting, parameter pFileName can not be null");
    return false;
  }
  if (UniqueFile{CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr)}) return true;
  const DWORD error = GetLastError();
  if (std::ranges::count(kAbsenceErrors, error) > 0) return false;
  EngineLog().Error(L"IsFileExisting  Error = %d", error);
  return true;
}

int CFileMgr::LoadMemFile(ResumeMemFile& content, int max_size) {
  constexpr Site kSite{L"LoadMemFile", 201, 210, 238};
  if (max_size <= 0) return Refuse(kSite.method, L"parameter nNumber must greater than zero", kBadArgument, 184);
  stored_.reset();
  Bytes bytes;
  // A damaged file can be of any size: its header has to vouch for that size before the rest is read.
  const auto vouches = [](ByteSpan head, uint64_t size) { return ResumeMemFileSize(head) == size; };
  if (const int result = Read(mem_file_, kSite, max_size, bytes, vouches); result != kOk) return result;
  const ResumeMemVerdict verdict = ParseResumeMemFile(bytes, content);
  if (verdict == ResumeMemVerdict::WrongSize) return kWrongSize;
  if (verdict == ResumeMemVerdict::BadCrc) return Fail(kSite.method, L"check crc fail", kBadCrc, 275);
  stored_ = content;
  return kOk;
}

int CFileMgr::SetMemFile(ByteSpan bitmap, int bit_count, uint64_t file_length) {
  constexpr Site kSite{.method = L"SetMemFile", .open_line = 369, .transfer_line = 380};
  if (!bitmap.data()) return Refuse(kSite.method, L"the bitmap can not be null", kMissingArgument, 306);
  if (bitmap.empty()) return Refuse(kSite.method, L"parameter nNumber must greater than zero", kBadArgument, 312);
  if (file_length == 0) return Refuse(kSite.method, L"the file length must be greater than zero", kBadArgument, 318);
  if (bit_count <= 0) return Refuse(kSite.method, L"the bit count must be greater than zero", kBadArgument, 324);
  if (bitmap.size() != DivideRoundingUp(bit_count, 8)) {
    return Refuse(kSite.method, L"the bitmap does not match the bit count", kBadArgument, 330);
  }
  ResumeMemFile content{file_length, static_cast<uint32_t>(bit_count), ToBytes(bitmap)};
  if (content == stored_) return kOk;
  stored_.reset();
  const int result = Write(mem_file_, kSite, EncodeResumeMemFile(content));
  if (result == kOk) stored_ = std::move(content);
  return result;
}

int CFileMgr::LoadTorrentFile(Bytes& torrent, int max_size) {
  constexpr Site kSite{L"LoadTorrentFile", 490, 499, 528};
  if (max_size <= 0) return Refuse(kSite.method, L"parameter nNumber must greater than zero", kBadArgument, 479);
  return Read(torrent_file_, kSite, max_size, torrent);
}

int CFileMgr::SaveTorrentFile(ByteSpan torrent) {
  constexpr Site kSite{.method = L"SaveTorrentFile", .open_line = 556, .transfer_line = 567};
  if (!torrent.data()) return Refuse(kSite.method, L"the torrent can not be null", kMissingArgument, 539);
  if (torrent.empty()) return Refuse(kSite.method, L"parameter nNumber must greater than zero", kBadArgument, 545);
  return Write(torrent_file_, kSite, torrent);
}

uint64_t CFileMgr::GetMemSize() { return SizeOf(mem_file_, {L"GetMemSize", 436, 445}, kCannotOpen); }

uint64_t CFileMgr::GetTorrentSize() { return SizeOf(torrent_file_, {L"GetTorrentSize", 583, 592}, std::nullopt); }

void CFileMgr::DeleteMemFile() {
  mem_file_.Delete();
  stored_.reset();
}

void CFileMgr::DeleteTorrentFile() { torrent_file_.Delete(); }

int CFileMgr::Read(ResumeFile& file, const Site& site, int max_size, Bytes& content, SizeCheck check) {
  if (!file.Open(OPEN_ALWAYS)) return Fail(site.method, L"open file fail", GetLastError(), site.open_line);
  const auto size = FileSize(file.handle.Get());
  if (!size) return Fail(site.method, L"get file size fail", GetLastError(), site.size_line);
  if (*size < kMinFileSize || std::cmp_greater(*size, max_size)) return kWrongSize;
  if (check) {
    std::array<uint8_t, kResumeMemHeaderSize> head;
    if (!ReadAt(file.handle.Get(), 0, head)) {
      return Fail(site.method, L"read file fail", GetLastError(), site.transfer_line);
    }
    if (!check(head, *size)) return kWrongSize;
  }
  content.resize(static_cast<size_t>(*size));
  if (ReadAt(file.handle.Get(), 0, content)) return kOk;
  return Fail(site.method, L"read file fail", GetLastError(), site.transfer_line);
}

int CFileMgr::Write(ResumeFile& file, const Site& site, ByteSpan content) {
  if (!file.Open(CREATE_ALWAYS)) return Fail(site.method, L"open file fail", GetLastError(), site.open_line);
  return file.Replace(content) ? kOk : Fail(site.method, L"write file fail", GetLastError(), site.transfer_line);
}

// `open_error` stands in for the Win32 error of a failed open.
uint64_t CFileMgr::SizeOf(ResumeFile& file, const Site& site, std::optional<int> open_error) {
  if (!file.handle && !IsFileExisting(file.path)) return 0;
  if (!file.Open(OPEN_ALWAYS)) {
    Fail(site.method, L"open file fail", open_error.value_or(GetLastError()), site.open_line);
    return 0;
  }
  const auto size = FileSize(file.handle.Get());
  if (!size) Fail(site.method, L"get file size fail", GetLastError(), site.size_line);
  return size.value_or(0);
}

int CFileMgr::Fail(const wchar_t* method, const wchar_t* what, int error, int line) {
  return Refuse(method, Format(L"%s, error code is %d", what, error), error, line);
}

int CFileMgr::Refuse(const wchar_t* method, std::wstring_view what, int error, int line) {
  EngineLog().Error(L"TaskID = %u exception raised in method CFileMgr::%s, %s", task_id_, method, what);
  last_line_ = line;
  return last_error_ = error;
}

bool CFileMgr::ResumeFile::Open(DWORD disposition) {
  if (!handle) {
    handle.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  return static_cast<bool>(handle);
}

// The handle may have been opened on a longer file, whose tail would spoil the new content.
bool CFileMgr::ResumeFile::Replace(ByteSpan content) {
  if (!WriteAt(handle.Get(), 0, content)) return false;
  return FileSize(handle.Get()) == content.size() || ResizeFile(handle.Get(), content.size());
}

void CFileMgr::ResumeFile::Delete() {
  handle.Reset();
  DeleteFileW(path.c_str());
}
