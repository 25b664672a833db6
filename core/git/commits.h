#pragma once
// Commit details and signature checks for the commit card.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace git {

class Repo;

struct CommitDetails {
  std::string id;
  std::vector<std::string> parents;  // in git's order; empty for a root commit
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string author_date;  // ISO-like, as git prints it
  std::string committer_name;
  std::string committer_email;
  std::string committer_date;
  std::string subject;  // first paragraph, lines trimmed and joined by spaces
  std::string body;     // the rest of the message

  bool operator==(const CommitDetails&) const = default;
};

enum class SignatureState {
  Verified,    // G
  Untrusted,   // U
  Expired,     // X
  KeyExpired,  // Y
  KeyRevoked,  // R
  Bad,         // B
  Unverified,  // E, or signed in a way that can't be checked here
};

struct CommitSignature {
  SignatureState state = SignatureState::Unverified;
  std::string signer;
  std::string key;
  std::string raw;  // the verifier's report, or why the signature can't be checked

  bool operator==(const CommitSignature&) const = default;
};

// Details of the given commits (ids or revisions), in the order given.
Result<std::vector<CommitDetails>> commit_details(const Repo& repo, const std::vector<std::string>& ids);

// The signature of one commit; none when it isn't signed.
Result<std::optional<CommitSignature>> commit_signature(const Repo& repo, std::string_view commit);

// Parsers of git's output, exposed for tests.
std::vector<CommitDetails> parse_commit_details(std::string_view text);
// Subject and body of a commit message.
std::pair<std::string, std::string> split_message(std::string_view message);

}  // namespace git
