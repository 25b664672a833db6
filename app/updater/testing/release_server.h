#pragma once
// Test helpers for the updater: a small HTTP server on 127.0.0.1 that serves
// a release (started and stopped by the test, every wait with a deadline),
// keys and signatures made with the minisign program, and gzip tar archives
// written entry by entry.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater_testing {

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A server that stalls: the head (with the body's length) is sent, then
  // nothing, and the connection stays open until the server stops.
  bool stall = false;
};

struct Request {
  std::string target;  // path and query, as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();  // stops the server (waits at most a few seconds)
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // What a GET of `path` (the query left out) answers; unknown paths get 404.
  void serve(const std::string& path, Response r);
  void serve(const std::string& path, std::string body) { serve(path, Response{200, std::move(body), {}}); }
  // A redirect to `location`.
  void redirect(const std::string& path, const std::string& location);
  std::vector<Request> requests() const;
  std::size_t request_count() const;

 private:
  void run();
  // False when the connection is held open (a stalled response).
  bool answer(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  bool stopping_ = false;
  std::vector<int> held_;  // connections of stalled responses (server thread)
  std::thread thread_;
};

// A key pair made by minisign, without a password.
struct KeyPair {
  std::filesystem::path secret;
  std::string public_key;  // the base64 line
};
KeyPair make_key(const std::filesystem::path& dir, const std::string& name = "key");
// The minisign signature file of `data` (pre-hashed; legacy: over the raw data).
std::string sign(const KeyPair& key, const std::string& data, bool legacy = false);

// A gzip tar archive. Entries are written exactly as given (paths are not
// cleaned), so archives a careful writer would refuse can be made.
struct Entry {
  enum Kind { File, Folder, Symlink, Hardlink } kind = File;
  std::string path;
  std::string data;  // File: contents; Symlink and Hardlink: the target
  int mode = 0644;
};
std::string make_archive(const std::vector<Entry>& entries);
// The bytes as one gzip member.
std::string gzip(const std::string& data);

}  // namespace updater_testing
