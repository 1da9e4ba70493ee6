#include "installer/downloadlib/target_file.h"

#include "common/files.h"
#include "installer/downloadlib/download_error.h"

namespace {

constexpr uint64_t kMinResumeSize = 8192;
constexpr size_t kDigestBlockSize = 16384;

bool Seek(HANDLE file, uint64_t offset) {
  return SetFilePointerEx(file, {.QuadPart = static_cast<LONGLONG>(offset)}, nullptr, FILE_BEGIN);
}

}  // namespace

TargetFile::TargetFile(std::wstring path, bool keep_data)
    : path_(std::move(path)),
      file_(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        keep_data ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  const DWORD error = GetLastError();
  if (!file_) throw DownloadError(error, L"创建下载文件<%s>失败", path_);
  disposable_ = !keep_data || error != ERROR_ALREADY_EXISTS;
}

TargetFile::~TargetFile() {
  Close();
  if (disposable_) DeleteFileW(path_.c_str());
}

std::optional<Segments> TargetFile::Resume(std::string_view tag, uint64_t expected_size) {
  std::optional<Segments> segments;
  const uint64_t size = FileSize(file_.Get()).value_or(0);
  if (size >= kMinResumeSize && (expected_size == 0 || expected_size == size)) {
    std::array<uint8_t, kMaxResumeDataSize> tail;
    const uint64_t offset = size - tail.size();
    if (!Seek(file_.Get(), offset)) throw DownloadError(GetLastError(), L"设置文件<%s>指针到结尾处失败", path_);
    if (!ReadAt(file_.Get(), offset, tail)) throw DownloadError(GetLastError(), L"读文件<%s>失败", path_);
    segments = ParseResumeData(tail, size, tag);
  }
  if (!segments) CutTo(0);
  disposable_ = true;
  return segments;
}

void TargetFile::SaveForResume(const Segments& segments, std::string_view tag) {
  const uint64_t length = segments.back().end;
  if (length < kMinResumeSize || BytesHeld(segments) < kMinResumeSize) return;
  const auto data = BuildResumeData(segments, tag);
  if (data && WriteAt(file_.Get(), length - data->size(), *data)) Keep();
}

void TargetFile::Write(uint64_t offset, ByteSpan data) {
  if (WriteAt(file_.Get(), offset, data)) return;
  const DWORD error = GetLastError();
  const bool bad_position = error == ERROR_NEGATIVE_SEEK || error == ERROR_SEEK;
  throw DownloadError(error, bad_position ? L"移动文件<%s>指针失败" : L"写文件<%s>失败", path_).SpoilsFile();
}

void TargetFile::CutTo(uint64_t size) {
  if (!ResizeFile(file_.Get(), size)) throw DownloadError(GetLastError(), L"将文件<%s>截断为0失败", path_).SpoilsFile();
  disposable_ = true;
}

Md5Digest TargetFile::Digest() {
  Close();
  const UniqueFile file = OpenForReading(path_);
  Md5Core md5;
  for (Bytes block(kDigestBlockSize);;) {
    DWORD count = 0;
    if (!file || !ReadFile(file.Get(), block.data(), block.size(), &count, nullptr)) {
      throw DownloadError{kErrorMd5Read, L"校验文件MD5发生读错误"}.SpoilsFile();
    }
    if (count == 0) return md5.Digest();
    md5.Update(ByteSpan{block}.first(count));
  }
}
