// The servers of one download and what is known about each. Download thread only.
#pragma once

#include <string>
#include <vector>

#include "installer/downloadlib/http_download_api.h"
#include "installer/downloadlib/internet_session.h"

struct Server {
  // Counts from 1, as in the error texts.
  int Number() const { return index + 1; }
  void GiveUp(int error);
  void CountFailure(int error, uint32_t limit);

  int index = 0;
  std::string host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::string object;      // path and query
  std::string host_value;  // replaces the Host header unless empty
  UniqueInternet connection;

  int best_average = 0;
  int ranking = 0;  // the best current speed per connection so far
  uint32_t connect_wait_seconds = 2;
  uint32_t slow_count = 0;
  uint32_t failures = 0;
  uint32_t times_chosen = 0;
  bool answered_well = false;
  bool given_up = false;
  bool set_aside = false;  // given up only because others were usable; a restart gives it back
  bool skip_once = false;

  int last_error = 0;
  uint32_t last_status = 0;
  bool length_problem = false;
  bool no_random_access = false;
  uint64_t bytes_read = 0;
  HttpPeerRecord peer;
};

// At least one server. Throws a DownloadError.
std::vector<Server> ParseAddressList(std::string_view list);

// The most promising first, those given up last.
std::vector<Server*> RankServers(std::vector<Server>& servers);
