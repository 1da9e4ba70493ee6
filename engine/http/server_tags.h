// Short names of the software and the delivery network behind a response, for the track log.
#pragma once

#include <string>

#include "engine/http/response_header.h"

// The track log joins the two with "/", so neither holds one.
struct ServerTags {
  std::string cdn;
  std::string server;
};

ServerTags ServerTagsOf(const HttpResponseHeader& header);
