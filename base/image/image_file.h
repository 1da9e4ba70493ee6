// All that the image code asks of a file. Each of these throws when it fails.
#pragma once

#include <cstdint>
#include <span>

#include "base/system/file_handle.h"
#include "common/bytes.h"

uint64_t KwImageGetFileSize(KwFileHandle file);
void KwSeek(KwFileHandle file, uint64_t offset);
// Fewer bytes than were asked for are a failure too.
void KwReadAt(KwFileHandle file, uint64_t offset, std::span<uint8_t> out);
void KwWriteAt(KwFileHandle file, uint64_t offset, ByteSpan data);
void KwSetEnd(KwFileHandle file, uint64_t size);
