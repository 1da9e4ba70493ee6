// What travels with a request to the network thread. It is moved all the way, so a dropped request frees it.
#pragma once

#include <memory>
#include <variant>

#include "common/bytes.h"

// Base of the records that a protocol posts to itself to get work onto the network thread.
struct PostedRecord {
  virtual ~PostedRecord() = default;
};

using PostedData = std::variant<Bytes, std::unique_ptr<PostedRecord>>;
