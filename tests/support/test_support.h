// Small things that the GoogleTest files share. Each file runs on a fresh host of the test network, with a registry and
// a drive C: of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/bytes.h"

#include <gtest/gtest.h>

// A path in a folder that belongs to the running test alone.
std::wstring TestPath(const std::wstring& name);

// The same bytes for the same seed.
Bytes RandomBytes(size_t count, uint32_t seed = 1);

// These fail the test when they cannot do their work.
Bytes FromHex(std::string_view text);
Bytes ReadTestFile(const std::wstring& path);
void WriteTestFile(const std::wstring& path, ByteSpan data);

// Polls until the condition holds; false when it still does not after the time-out.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, uint32_t timeout_ms = 30000);
