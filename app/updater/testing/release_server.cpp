/*
 * Runs a small HTTP server on a background thread, and makes the keys, signatures and archives
 * that a test can serve from it. The constructor binds the socket and starts run(), which takes
 * one connection at a time and hands it to answer(). The test's thread fills routes_ and reads
 * requests_ while the server thread uses them, so both sit behind mutex_. The functions after the
 * class need no server: they run the minisign program or let libarchive write into a memory
 * buffer.
 */
#include "updater/testing/release_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/process.h"
#include "testing/temp_repo.h"

namespace updater_testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ReleaseServer::ReleaseServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port, so servers running at once don't collide; getsockname
  // below reads back which one was given.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when port_ is set and the socket listens: a client that connects before the
  // first poll waits in the backlog.
  thread_ = std::thread([this] { run(); });
}

ReleaseServer::~ReleaseServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The loop wakes every 50 ms to look at the flag.
  thread_.join();
  ::close(listen_fd_);
}

std::string ReleaseServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReleaseServer::serve(const std::string& path, Response r) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(r);
}

void ReleaseServer::redirect(const std::string& path, const std::string& location) {
  serve(path, Response{302, "", {{"Location", location}}});
}

std::vector<Request> ReleaseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ReleaseServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void ReleaseServer::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        // Closing the stalled connections here ends their clients' wait. Only this thread touches
        // held_.
        for (int fd : held_) ::close(fd);
        held_.clear();
        return;
      }
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // A timeout (0) and an error (negative) both go round again, which is how stopping_ gets
    // looked at while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (answer(fd))
      ::close(fd);
    else
      held_.push_back(fd);
  }
}

bool ReleaseServer::answer(int fd) {
  // The request head, read with a deadline.
  std::string head;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t end_of_line = head.find("\r\n");
  if (end_of_line == std::string::npos) return true;
  std::string line = head.substr(0, end_of_line);
  // The target lies between the first and the last space: in "GET /a?t=1 HTTP/1.1" they are at 3
  // and 10, so 6 characters from 4 on give "/a?t=1".
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return true;
  Request req;
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = end_of_line + 2;
  while (true) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos || next == pos) break;
    std::string h = head.substr(pos, next - pos);
    if (std::size_t colon = h.find(':'); colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      // The unsigned char parameter matters, since tolower is undefined for negative values other
      // than EOF. If a name comes twice, the last value stays.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
    }
    pos = next + 2;
  }
  std::string path = req.target.substr(0, req.target.find('?'));
  Response r{404, "not found", {}};
  {
    std::lock_guard lock(mutex_);
    // Recorded before any byte is sent, 404s included, so a client that has its answer can count
    // on its request being in requests(). The response is copied out so that the lock isn't held
    // during a slow send.
    requests_.push_back(req);
    if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(r.body.size()) + "\r\n";
  for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  // Content-Length above already promised the full body, so leaving it out keeps the client
  // waiting for bytes.
  if (!r.stall) out += r.body;
  std::size_t sent = 0;
  while (sent < out.size() && Clock::now() < deadline + std::chrono::seconds(10)) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return true;
    sent += static_cast<std::size_t>(n);
  }
  return !r.stall;
}

namespace {

void run_minisign(std::vector<std::string> args) {
  platform::Command cmd("minisign");
  cmd.args = std::move(args);
  cmd.in = platform::Stdio::Null;
  auto out = platform::output(cmd);
  if (!out || !out->status.success())
    throw std::runtime_error("minisign failed: " + (out ? out->err : out.error().to_string()));
}

}  // namespace

KeyPair make_key(const fs::path& dir, const std::string& name) {
  fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  run_minisign({"-G", "-f", "-W", "-p", pub.string(), "-s", sec.string()});
  std::string text = testing_support::read_file(pub);
  // The public key file has a comment on its first line and the base64 key on its second; the
  // first newline separates them.
  std::size_t nl = text.find('\n');
  std::string line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return {sec, line};
}

std::string sign(const KeyPair& key, const std::string& data, bool legacy) {
  fs::path dir = key.secret.parent_path();
  static int serial = 0;
  fs::path file = dir / ("signed-" + std::to_string(++serial));
  testing_support::write_file(file, data);
  std::vector<std::string> args{"-S", "-s", key.secret.string(), "-m", file.string(), "-x", file.string() + ".minisig"};
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_minisign(std::move(args));
  return testing_support::read_file(file.string() + ".minisig");
}

std::string make_archive(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buf(16 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Hardlink:
        // A tar hard link is a regular entry with a link target and no contents of its own, so no
        // size is set and no data follows the header.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // The close writes out what gzip still buffers, so `used` is final only after it.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::string gzip(const std::string& data) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format takes a single entry and adds no header of its own, so the output is just the
  // gzip stream of the bytes.
  archive_write_set_format_raw(a);
  std::vector<char> buf(data.size() + 4096);
  std::size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

}  // namespace updater_testing
