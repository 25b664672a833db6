// A response whose announced length is over the request's limit is refused
// before any of its body is read, against a server on 127.0.0.1 that counts
// what it could send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/x_session.h"
#include "updater/download.h"
#include "updater/http.h"

namespace {

using Clock = std::chrono::steady_clock;

// Allows plain http to the loopback address for as long as the object lives, so a failed ASSERT
// that returns early still turns it off. The destructor sets false, not the earlier value, so of
// two overlapping objects the first to go ends it for both.
struct LoopbackHttp {
  LoopbackHttp() { updater::testing::allow_loopback_http(true); }
  ~LoopbackHttp() { updater::testing::allow_loopback_http(false); }
};

// Answers one request with the announced Content-Length and then sends body
// bytes until all announced ones are sent, the client goes, or 30 s pass.
class AnnouncingServer {
 public:
  // The socket is already listening when the constructor returns, so a client can connect to url()
  // before the thread has reached its accept.
  explicit AnnouncingServer(std::uint64_t announced) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname below reads it back for
    // url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0)
      throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, announced] { run(announced); });
  }
  ~AnnouncingServer() {
    // The flag must be set before the join, or the thread could run on to its 30 s deadline. The
    // listening socket is closed after the join because the thread may still be polling it.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
  std::uint64_t body_sent() const { return sent_.load(); }
  bool done() const { return done_.load(); }

 private:
  void run(std::uint64_t announced) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while (fd < 0 && !stop_ && Clock::now() < deadline) {
      // Waits are cut into 50 ms steps so that stop_ and the deadline are looked at between them.
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd >= 0) {
      std::string head;
      // The search covers all the text so far, so a blank line split between two reads is still
      // found.
      while (head.find("\r\n\r\n") == std::string::npos && !stop_ && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
      // Without MSG_NOSIGNAL, a client that has already gone would end the whole test process with
      // SIGPIPE.
      bool ok = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
      const std::string chunk(65536, 'x');
      while (ok && sent_ < announced && !stop_ && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) break;
        // The last piece is cut to what remains: of 100,000 bytes, a full first send of 65,536
        // leaves 34,464.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), announced - sent_));
        // A writable socket may have room for only part of the chunk. MSG_DONTWAIT makes send take
        // what fits instead of blocking past stop_, and sent_ grows by the count it returns.
        ssize_t n = ::send(fd, chunk.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        sent_ += static_cast<std::uint64_t>(n);
      }
      ::close(fd);
    }
    // Set on each way out, also after a timeout or an error, so done() means that the thread has
    // finished and not that all bytes were sent.
    done_ = true;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

TEST(UpdaterAnnouncedLength, OverTheLimitIsRefusedBeforeTheBody) {
  LoopbackHttp loopback;
  // The limit itself is allowed: 100,000 of 100,000 passes and 100,001 is refused. The last case
  // announces 1,099,511,627,776 bytes.
  struct Case {
    std::size_t limit;
    std::uint64_t announced;
    bool ok;
  } cases[] = {
      {100'000, 100'000, true},
      {100'000, 100'001, false},
      // The archive's limit, and a length far past it.
      {updater::ARCHIVE_LIMIT, std::uint64_t{updater::ARCHIVE_LIMIT} + 1, false},
      {updater::ARCHIVE_LIMIT, std::uint64_t{1} << 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.announced));
    AnnouncingServer server(c.announced);
    Result<std::string> body;
    {
      // The agent is destroyed before the wait below, so a connection it might still hold can't
      // keep the server sending.
      updater::HttpAgent agent;
      body = agent.get(server.url(), c.limit);
    }
    ASSERT_TRUE(app_testing::wait_for([&] { return server.done(); })) << "the server is still sending";
    if (c.ok) {
      ASSERT_TRUE(body) << body.error().to_string();
      EXPECT_EQ(body->size(), c.announced);
      continue;
    }
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().to_string(),
              "couldn't download " + server.url() + ": the body is longer than " + std::to_string(c.limit) + " bytes");
    // What the socket buffers took before the client went, far from the
    // announced length.
    EXPECT_LT(server.body_sent(), std::uint64_t{32} << 20);
  }
}

}  // namespace
