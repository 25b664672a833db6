#pragma once
// The update requests: GET with libcurl, https only, the body read into
// memory up to a limit.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

// One check's or one download's HTTP client: connect time-out 20 s, 900 s for
// a whole request, a request that moves less than a byte a second for 30 s
// fails (a server that stalls), at most 10 redirects, https only (redirects
// included), a status of 400 or more is a failure, gzip bodies decoded, and
// the updater's User-Agent.
class HttpAgent {
 public:
  HttpAgent();
  ~HttpAgent();
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;

  // The whole body of a GET of `url`. Errors: "couldn't fetch <url>" when
  // the request fails (address, connection, TLS, time-out, redirects, status),
  // "couldn't download <url>" when reading the body fails or it is longer
  // than `limit` bytes (a longer announced length fails before any of the
  // body is read); each with the client's reason. A stop requested on
  // `stop` ends the request at once ("the request was stopped").
  Result<std::string> get(const std::string& url, std::size_t limit, std::stop_token stop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace testing {
// For the tests' release server only: plain http is allowed too, and every
// connection must then go to 127.0.0.1. Never set by the program.
void allow_loopback_http(bool allow);
// For tests of a stalled server: the seconds after which a request that moves
// (almost) nothing fails, in place of 30. Never set by the program.
void set_stall_seconds(long seconds);
}  // namespace testing

}  // namespace updater
