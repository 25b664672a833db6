/*
 * Fetches a URL into memory over one libcurl easy handle that the agent keeps from request to
 * request. get resets the handle, sets its options afresh, gives on_write a Body on its own stack,
 * and lets perform run the transfer; the result code, Body's flag, the stop token and the response
 * status then decide the error text. libcurl's functions are reached through the CurlApi table
 * rather than called directly. Two process-wide atomics, read by get, hold what tests may change.
 * With a single handle, an agent can serve only one request at a time.
 */
#include "updater/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "updater/build_info.h"
#include "updater/curl_api.h"

namespace updater {

namespace {

std::atomic<bool> loopback_http{false};
std::atomic<long> stall_seconds{30};

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool over_limit = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  // A body of exactly the limit passes: with a limit of 100 and 60 bytes held, 40 more are kept,
  // while 41 end the transfer with none of them stored.
  if (body->bytes.size() + n > body->limit) {
    body->over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body->bytes.append(data, n);
  return n;
}

// In the tests' loopback mode every connection goes to 127.0.0.1 or fails.
curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* address) {
  if (address->family != AF_INET) return CURL_SOCKET_BAD;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
  // sin_addr is in network byte order and INADDR_LOOPBACK in host order, hence ntohl.
  if (ntohl(in->sin_addr.s_addr) != INADDR_LOOPBACK) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs the request. One that can be stopped runs on a multi handle, whose
// wait a stop interrupts at once.
CURLcode perform(const CurlApi& api, CURL* c, const std::stop_token& stop) {
  // A default token can never be stopped, so the plain blocking call is enough.
  if (!stop.stop_possible()) return api.easy_perform(c);
  CURLM* multi = api.multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (api.multi_add_handle(multi, c) != CURLM_OK) {
    api.multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_OK;
  {
    // The callback runs on the thread that requests the stop, or right here if that already
    // happened. Its destructor waits for a call in progress, so this block must close before
    // multi_cleanup frees the handle it wakes.
    std::stop_callback wake(stop, [&api, multi] { api.multi_wakeup(multi); });
    int running = 1;
    while (running) {
      if (stop.stop_requested()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      CURLMcode mc = api.multi_perform(multi, &running);
      if (mc == CURLM_OK && running) mc = api.multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        break;
      }
    }
    int left = 0;
    // CURLM_OK from multi_perform says nothing of the transfer itself; its outcome is only in the
    // DONE message.
    while (CURLMsg* m = api.multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
  }
  api.multi_remove_handle(multi, c);
  api.multi_cleanup(multi);
  return rc;
}

}  // namespace

struct HttpAgent::Impl {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) api->easy_cleanup(curl);
  }
};

HttpAgent::HttpAgent() : impl_(std::make_unique<Impl>()) {
  // Without libcurl, or without a handle, every request fails and says why.
  if (const auto& api = curl_api(); api) {
    impl_->api = *api;
    impl_->curl = impl_->api->easy_init();
  }
}
HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

Result<std::string> HttpAgent::get(const std::string& url, std::size_t limit, std::stop_token stop) {
  if (!impl_->curl) {
    const auto& loaded = curl_api();
    Error why = loaded ? Error("libcurl gave no handle") : loaded.error();
    return fail(std::move(why).context(fmt::format("couldn't fetch {}", url)));
  }
  const CurlApi& api = *impl_->api;
  CURL* c = impl_->curl;
  // The reset drops the last request's options, the loopback socket function included, but keeps
  // open connections for reuse.
  api.easy_reset(c);
  Body body;
  body.limit = limit;
  char error[CURL_ERROR_SIZE] = {};
  bool loopback = loopback_http.load();
  const char* protocols = loopback ? "http,https" : "https";
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  api.easy_setopt(c, CURLOPT_TIMEOUT, 900L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds.load());
  api.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  // libcurl copies string options, so the temporary may end with this statement.
  api.easy_setopt(c, CURLOPT_USERAGENT, std::string(UPDATE_USER_AGENT).c_str());
  // A length announced over the limit ends the request before its body.
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (loopback) api.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only);
  CURLcode rc = perform(api, c, stop);
  // Nothing may point at this call's locals once it returns.
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  api.easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  if (rc == CURLE_OK) return std::move(body.bytes);
  std::string reason = error[0] ? std::string(error) : std::string(api.easy_strerror(rc));
  // libcurl can refuse an announced length before on_write sees a byte, so the flag is set here
  // too.
  if (rc == CURLE_FILESIZE_EXCEEDED) body.over_limit = true;
  if (body.over_limit) reason = fmt::format("the body is longer than {} bytes", limit);
  // Checked last, so a stop outranks whatever error it caused.
  if (stop.stop_requested()) reason = "the request was stopped";
  // Stays 0 when no response came. A connection lost midway through a 200 body counts as a failed
  // download; a time-out before any status is a failed fetch, and so is a 404, which FAILONERROR
  // ends.
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A response that came (status below 400) and then failed while its body
  // was read is a failed download; anything before that is a failed fetch.
  bool reading = body.over_limit || (status >= 200 && status < 400 &&
                                     (rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR ||
                                      rc == CURLE_PARTIAL_FILE || rc == CURLE_BAD_CONTENT_ENCODING ||
                                      rc == CURLE_OPERATION_TIMEDOUT));
  return fail(Error(reason).context(fmt::format("{} {}", reading ? "couldn't download" : "couldn't fetch", url)));
}

namespace testing {
void allow_loopback_http(bool allow) { loopback_http.store(allow); }
void set_stall_seconds(long seconds) { stall_seconds.store(seconds); }
}  // namespace testing

}  // namespace updater
