// How the header row shares its width: the pieces give way one step at a
// time in their fixed order, and only as far as the room asks.

#include "repo_view/header_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using repo_view::header_fit::Fit;
using repo_view::header_fit::Measures;
using repo_view::header_fit::Piece;

// branch 200 (shortens to 100), base 150 (to 90), changes 120 (to 80),
// sync 60, send status 90, send 110: 730 in all.
Measures changes_scope() {
  Measures m;
  m.set(Piece::Branch, 200, 100);
  m.set(Piece::Base, 150, 90);
  m.set(Piece::Changes, 120, 80);
  m.set(Piece::Sync, 60);
  m.set(Piece::SendStatus, 90);
  m.set(Piece::Send, 110);
  return m;
}

TEST(HeaderFit, PiecesGiveWayInTheirOrderAndOnlyAsFarAsTheRoomAsks) {
  struct Case {
    float room;
    // branch, base, changes, sync, status, send
    float expected[6];
  };
  const Case cases[] = {
      {1000, {200, 150, 120, 60, 90, 110}},  // room to spare
      {730, {200, 150, 120, 60, 90, 110}},   // exactly enough
      {700, {200, 150, 120, 60, 0, 110}},    // the status goes first, whole
      {600, {200, 110, 120, 60, 0, 110}},    // then the base chip shortens
      {540, {200, 90, 80, 60, 0, 110}},      // to its least, then the changes chip
      {480, {140, 90, 80, 60, 0, 110}},      // then the branch chip
      {440, {100, 90, 80, 60, 0, 110}},      // all at their least
      {380, {100, 90, 80, 0, 0, 110}},       // then the sync bar goes
      {300, {100, 90, 0, 0, 0, 110}},        // then the changes chip
      {210, {100, 0, 0, 0, 0, 110}},         // then the base chip
      {150, {100, 0, 0, 0, 0, 0}},           // then Send to agent; the branch chip stays
      {10, {100, 0, 0, 0, 0, 0}},
  };
  const Piece order[] = {Piece::Branch, Piece::Base, Piece::Changes, Piece::Sync, Piece::SendStatus, Piece::Send};
  for (const Case& c : cases) {
    const Fit f = repo_view::header_fit::fit(changes_scope(), c.room);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_FLOAT_EQ(f[order[i]], c.expected[i]) << "room " << c.room << ", piece " << i;
  }
}

TEST(HeaderFit, TheCrumbsTitleShortensBeforeItsCountGoesAndTheCrumbNeverGoes) {
  Measures m;
  m.set(Piece::Branch, 200, 100);
  m.set(Piece::Crumb, 300, 120);
  m.set(Piece::ScopeNote, 70);
  m.set(Piece::Send, 100);
  const Fit f = repo_view::header_fit::fit(m, 600);
  EXPECT_FLOAT_EQ(f[Piece::Crumb], 230);
  EXPECT_FLOAT_EQ(f[Piece::ScopeNote], 70);
  const Fit g = repo_view::header_fit::fit(m, 430);
  EXPECT_FLOAT_EQ(g[Piece::Crumb], 120);
  EXPECT_FLOAT_EQ(g[Piece::ScopeNote], 0) << "the count goes once the title has no more to give";
  EXPECT_FLOAT_EQ(g[Piece::Branch], 200);
  // Absent pieces get nothing and take nothing.
  EXPECT_FLOAT_EQ(g[Piece::Sync], 0);
  EXPECT_FLOAT_EQ(g[Piece::Base], 0);
  const Fit narrow = repo_view::header_fit::fit(m, 150);
  EXPECT_FLOAT_EQ(narrow[Piece::Crumb], 120) << "the breadcrumb never goes";
  EXPECT_FLOAT_EQ(narrow[Piece::Branch], 100);
  EXPECT_FLOAT_EQ(narrow[Piece::Send], 0);
}

}  // namespace
