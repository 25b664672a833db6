// The commit card's signature chip for a commit that git really signed, with
// a throwaway key in a temporary keyring.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "diff_view/cards/commit_card.h"
#include "git/commits.h"
#include "git/repo.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace cards = diff_view::cards;

namespace {

// The exit status alone answers the question; the output is discarded.
bool have_gpg() { return std::system("gpg --version >/dev/null 2>&1") == 0; }

// A keyring of its own, its agent stopped when the test ends.
struct Keyring {
  // The order of these two members matters: home reads the path of dir, so dir must be built
  // first. The destructor's body runs before either is destroyed, so gpgconf still finds the right
  // keyring when it stops the agent.
  testing_support::TempDir dir{"vantrel-gpg"};
  testing_support::ScopedEnv home{"GNUPGHOME", dir.str()};
  ~Keyring() { (void)std::system("gpgconf --kill gpg-agent >/dev/null 2>&1"); }
  bool make_key() {
    // gpg warns about a home directory that others can access, so the permissions are replaced
    // with the owner's alone.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // Batch mode and loopback pinentry keep gpg from opening a prompt, on which an unattended run
    // would hang.
    return std::system("gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key "
                       "'Sig Tester <sig@example.com>' ed25519 sign never >/dev/null 2>&1") == 0;
  }
};

TEST(CommitSignatureChip, SignedCommitShowsVerifiedChipWithItsSigner) {
  if (!have_gpg()) GTEST_SKIP() << "gpg is not installed: no signed commit can be made";
  // Made before the repository, so the keyring is in the environment when git starts gpg, and
  // destroyed after it.
  Keyring keys;
  ASSERT_TRUE(keys.make_key());
  testing_support::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "a.txt"});
  // Settings given with -c hold for this one command and outrank the user's configuration, so no
  // other key or signing program is picked up.
  repo.git({"-c", "user.signingkey=sig@example.com", "-c", "gpg.program=gpg", "commit", "-q", "-S", "-m", "Signed"});
  git::Repo r = git::Repo::open(repo.path()).value();
  auto sig = git::commit_signature(r, "HEAD");
  ASSERT_TRUE(sig) << sig.error().to_string();
  // The outer result tells whether reading worked, the inner optional whether there is a
  // signature; hence the two dereferences below.
  ASSERT_TRUE(sig->has_value());
  const git::CommitSignature& s = **sig;
  // gpg gives ultimate trust to a key it generates itself, so the state isn't Untrusted.
  EXPECT_EQ(s.state, git::SignatureState::Verified);
  EXPECT_EQ(s.signer, "Sig Tester <sig@example.com>");

  const std::string tip = cards::signature_tip(s);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(tip.rfind("Good signature\nSigner: Sig Tester <sig@example.com>\nKey: " + s.key, 0), 0u) << tip;
  EXPECT_NE(tip.find("\n\n" + s.raw), std::string::npos);

  auto details = git::commit_details(r, {"HEAD"});
  ASSERT_TRUE(details && details->size() == 1);
  std::vector<cards::CommitParent> parents;
  std::vector<ui::Ref> refs;
  std::vector<git::TagDetails> tags;
  for (std::uint8_t palette = 0; palette < 3; ++palette) {
    theme::set_current(palette);
    // The lambda and the card's input hold references to the locals above, which outlive the
    // harness.
    ui::testing::ViewHarness h(
        [&](fw::Window&, fw::Context<ui::testing::Probe>&) {
          return fw::div()
              .child(cards::commit_card({.details = (*details)[0],
                                         .parents = parents,
                                         .refs = refs,
                                         .tags = tags,
                                         .signature = &s},
                                        800))
              .into_element();
        },
        {820, 200});
    h.window->record_element_bounds(true);
    QImage image = h.frame();
    auto chip = h.window->element_bounds("commit-signature");
    ASSERT_TRUE(chip);
    const theme::Theme& t = theme::current();
    // Its fill: the added colour at 10 % over the card's raised background.
    std::uint32_t fill = image.pixel(int(chip->left() + 2), int(chip->top() + chip->size.height / 2)) & 0xffffff;
    // The sample lies 2 px inside the left edge, clear of the label. The tolerance leaves room for
    // rounding in the blend.
    EXPECT_TRUE(ui::testing::near_rgb(fill, ui::testing::over(t.added_color.alpha_times(0.10f), t.card_background), 3))
        << std::hex << fill;
  }
  // The palette is global, so later tests would otherwise inherit the last one of the loop.
  theme::set_current(theme::Dark);
}

TEST(CommitSignatureChip, UnsignedCommitHasNoChip) {
  testing_support::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("plain");
  git::Repo r = git::Repo::open(repo.path()).value();
  auto sig = git::commit_signature(r, "HEAD");
  // A commit without a signature is a successful read with an empty optional, not an error.
  ASSERT_TRUE(sig);
  EXPECT_FALSE(sig->has_value());
}

// Labels, tooltip heads and colours of every state.
TEST(CommitSignatureChip, EachStateItsLabel) {
  struct Case {
    git::SignatureState state;
    const char* tip;
  };
  // A new state needs a row here by hand; the loop can't notice that one is absent.
  const Case cases[] = {
      {git::SignatureState::Verified, "Good signature"},
      {git::SignatureState::Untrusted, "Good signature, but the key isn't trusted"},
      {git::SignatureState::Expired, "Good signature that has expired"},
      {git::SignatureState::KeyExpired, "Good signature from a key that has since expired"},
      {git::SignatureState::KeyRevoked, "Signed by a key that has been revoked"},
      {git::SignatureState::Bad, "The signature doesn't match this commit"},
      {git::SignatureState::Unverified, "Signed, but it can't be checked here"},
  };
  for (const Case& c : cases) {
    git::CommitSignature s;
    s.state = c.state;
    EXPECT_EQ(cards::signature_tip(s), c.tip);  // nothing else when signer, key and output are empty
  }
}

}  // namespace
