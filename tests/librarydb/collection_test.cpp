/*
 * Tests Collection over a LibraryDb in a temporary directory, covering crates against playlists,
 * play history, and what the DJ sets on a track surviving rescans, missing files and moves. The
 * fixture stores five tracks at /m/0.mp3 to /m/4.mp3 and keeps their ids in ids_, so each test
 * indexes tracks by that order.
 */
#include "librarydb/collection.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open(dir_.file("library.db")));
    std::vector<CollectionTrack> tracks(5);
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i].path = "/m/" + std::to_string(i) + ".mp3";
    ASSERT_TRUE(c_.PutTracks(tracks));
    // Relies on PutTracks writing each assigned id back into the vector it was given.
    for (const auto& t : tracks) ids_.push_back(t.id);
  }
  TempDir dir_;
  LibraryDb db_;
  // Built from db_ because it is declared after it, but before SetUp opens db_.
  Collection c_{db_};
  std::vector<int64_t> ids_;
};

TEST_F(CollectionTest, ACrateHoldsATrackOnceAPlaylistInOrderWithRepeats) {
  const int64_t crate = c_.CreateList(ListKind::kCrate, "Deep");
  const int64_t playlist = c_.CreateList(ListKind::kPlaylist, "Deep");  // names per kind
  ASSERT_GT(crate, 0);
  ASSERT_GT(playlist, 0);
  // A second crate of the same name is refused with id 0.
  EXPECT_EQ(c_.CreateList(ListKind::kCrate, "Deep"), 0);
  const std::vector<int64_t> some = {ids_[2], ids_[0], ids_[2]};
  ASSERT_TRUE(c_.AddToList(crate, some));
  ASSERT_TRUE(c_.AddToList(crate, {ids_[0], ids_[4]}));
  // The crate keeps each track once, in first-seen order: [2,0,2] then [0,4] leaves [2,0,4].
  EXPECT_EQ(c_.ListTrackIds(crate), (std::vector<int64_t>{ids_[2], ids_[0], ids_[4]}));
  ASSERT_TRUE(c_.AddToList(playlist, some));
  EXPECT_EQ(c_.ListTrackIds(playlist), some);

  // Reordered by a drag: the first entry to the end, then one removed from the middle.
  ASSERT_TRUE(c_.MoveInList(playlist, 0, 2));
  // Moving index 0 to index 2 in [2,0,2] gives [0,2,2].
  EXPECT_EQ(c_.ListTrackIds(playlist), (std::vector<int64_t>{ids_[0], ids_[2], ids_[2]}));
  // Removal is by position, not by id, so only one of the two copies of ids_[2] goes.
  ASSERT_TRUE(c_.RemoveFromList(playlist, 1));
  EXPECT_EQ(c_.ListTrackIds(playlist), (std::vector<int64_t>{ids_[0], ids_[2]}));
  ASSERT_TRUE(c_.AddToList(playlist, {ids_[3]}));
  EXPECT_EQ(c_.ListTrackIds(playlist), (std::vector<int64_t>{ids_[0], ids_[2], ids_[3]}));
  // Index 3 is past the end of a three-entry list.
  EXPECT_FALSE(c_.MoveInList(playlist, 0, 3));

  // A change that names a track not in the collection is refused as a whole.
  EXPECT_FALSE(c_.AddToList(playlist, {ids_[1], 999999}));
  // Still three: ids_[1] was not added either.
  EXPECT_EQ(c_.ListTrackIds(playlist).size(), 3u);

  // A smart crate holds a query, never tracks.
  const int64_t smart = c_.CreateList(ListKind::kSmart, "Fast", "bpm:170-180");
  EXPECT_FALSE(c_.AddToList(smart, {ids_[1]}));
  EXPECT_EQ(c_.Lists(ListKind::kSmart).at(0).query, "bpm:170-180");

  ASSERT_TRUE(c_.RenameList(crate, "Deeper"));
  EXPECT_TRUE(c_.FindList(ListKind::kCrate, "Deeper"));
  ASSERT_TRUE(c_.DeleteList(crate));
  EXPECT_TRUE(c_.Lists(ListKind::kCrate).empty());
  EXPECT_EQ(c_.TrackCount(), 5);  // the tracks stay
}

TEST_F(CollectionTest, HistoryCountsPlaysAndKeepsEachSession) {
  // Times here are plain integers passed by the caller.
  const int64_t first = c_.StartSession(1000);
  ASSERT_TRUE(c_.PlayedOnAir(first, ids_[1], 0, 1010));
  ASSERT_TRUE(c_.PlayedOnAir(first, ids_[2], 1, 1300));
  const int64_t second = c_.StartSession(5000);
  ASSERT_TRUE(c_.PlayedOnAir(second, ids_[1], 1, 5100));
  // Sessions come newest first.
  EXPECT_EQ(c_.Sessions(), (std::vector<int64_t>{second, first}));
  const auto h = c_.SessionHistory(first);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].trackId, ids_[1]);
  EXPECT_EQ(h[1].deck, 1);
  EXPECT_EQ(h[1].playedAt, 1300);
  // Plays count across sessions, 1010 and 5100, and lastPlayed is the later one.
  EXPECT_EQ(c_.Track(ids_[1])->playCount, 2);
  EXPECT_EQ(c_.Track(ids_[1])->lastPlayed, 5100);
  EXPECT_EQ(c_.Track(ids_[0])->playCount, 0);
  // An unknown track id is refused.
  EXPECT_FALSE(c_.PlayedOnAir(first, 424242, 0, 2000));
}

TEST_F(CollectionTest, WhatTheDjGaveATrackOutlivesRescansAndItsFileGoingAway) {
  ASSERT_TRUE(c_.SetRating(ids_[0], 4));
  ASSERT_TRUE(c_.SetColour(ids_[0], 0xff8800));
  // A rating of 6 is out of range and refused; 4 stays.
  EXPECT_FALSE(c_.SetRating(ids_[0], 6));
  const int64_t crate = c_.CreateList(ListKind::kCrate, "Keep");
  ASSERT_TRUE(c_.AddToList(crate, {ids_[0]}));
  ASSERT_TRUE(c_.SetMissing({ids_[0]}, true));
  // TrackCount(false) leaves missing tracks out: five stored, one missing, four.
  EXPECT_EQ(c_.TrackCount(false), 4);
  // Read again by a scan: the tags change, the DJ's own stay.
  std::vector<CollectionTrack> again(1);
  again[0].path = "/m/0.mp3";
  again[0].title = "Retagged";
  // Same path as the fixture's first track, so the existing row is updated and its id returned.
  ASSERT_TRUE(c_.PutTracks(again));
  EXPECT_EQ(again[0].id, ids_[0]);
  const auto t = c_.Track(ids_[0]);
  EXPECT_FALSE(t->missing);
  EXPECT_EQ(t->title, "Retagged");
  EXPECT_EQ(t->rating, 4);
  EXPECT_EQ(t->colour, 0xff8800);
  // Moved: the same row, the crate follows.
  ASSERT_TRUE(c_.MoveTrack(ids_[0], "/other/0.mp3", "/other"));
  EXPECT_EQ(c_.TrackByPath("/other/0.mp3")->id, ids_[0]);
  EXPECT_EQ(c_.ListTrackIds(crate), (std::vector<int64_t>{ids_[0]}));
}

}  // namespace
}  // namespace vx
