// Short names of the software and the delivery network behind a response, for the track log.
#pragma once

#include <string>

#include "engine/http/response_header.h"

// Both are free of the characters that separate the track log's fields.
struct ServerTags {
  std::string cdn;
  std::string server;
};

ServerTags ServerTagsOf(const HttpResponseHeader& header);
