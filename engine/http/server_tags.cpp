#include "engine/http/server_tags.h"

#include "common/text.h"
#include "deployment.h"

namespace {

std::string KnownCdn(const HttpResponseHeader& header) {
  if (header.GetValue("Powered-By-ChinaCache")) return "cc";
  if (const auto cache = header.GetValue("X-Cache")) return cache->find("fastweb") != cache->npos ? "fw" : "";
  const auto cookie = header.GetValue("Set-Cookie");
  return cookie && cookie->find(deployment::kVideoSiteDomain) != cookie->npos ? deployment::kVideoSiteTag : "";
}

}  // namespace

ServerTags ServerTagsOf(const HttpResponseHeader& header) {
  ServerTags tags{KnownCdn(header), ReplaceAll(header.GetServer(), "/", "_")};
  if (tags.cdn.empty()) tags.cdn = header.GetValue("Via").value_or("");
  for (char& c : tags.cdn) {
    if (c == '/' || c == ',' || c == ':') c = '_';
    if (c == '(' || c == ')') c = '|';
  }
  return tags;
}
