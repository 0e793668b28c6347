/*
 * Checks reading M3U and PLS playlists into absolute paths, writing M3U8 and CSV, and importing a
 * playlist into a Collection. Paths reduces a PlaylistRead to its entry paths, so each table case
 * can compare a plain vector. Relative entries resolve against the directory argument, and lines
 * that cannot become local files are counted in skipped instead of entries.
 */
#include "librarydb/playlist_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vx {
namespace {

std::vector<std::string> Paths(const PlaylistRead& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.path);
  return out;
}

TEST(PlaylistFileTest, ReadsTheLocationsOfM3uAndPls) {
  struct Case {
    const char* name;
    bool pls;
    const char* text;
    std::vector<std::string> paths;
    size_t skipped;
  };
  // In the second case, ../x/d.mp3 under /pl comes out as /x/d.mp3. PLS entries come out in their
  // File number order, not their text order. The junk PLS case yields one entry and one skip from
  // its three malformed lines.
  const Case cases[] = {
      {"plain",
       false,
       "a.mp3\nsub/b.flac\n/abs/c.ogg\n",
       {"/pl/a.mp3", "/pl/sub/b.flac", "/abs/c.ogg"},
       0},
      {"extended, CRLF and a BOM",
       false,
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:215,Ana - Deep One\r\n../x/d.mp3\r\n\r\n",
       {"/x/d.mp3"},
       0},
      {"file URLs decoded, streams skipped",
       false,
       "file:///m/My%20Song.mp3\nfile://localhost/m/z.wav\nhttp://radio/stream\n",
       {"/m/My Song.mp3", "/m/z.wav"},
       1},
      {"Windows separators", false, "Crates\\Deep\\e.mp3\n", {"/pl/Crates/Deep/e.mp3"}, 0},
      {"old Mac line ends", false, "a.mp3\rb.mp3\r", {"/pl/a.mp3", "/pl/b.mp3"}, 0},
      {"pls in its own order",
       true,
       "[playlist]\nFile2=/m/two.mp3\nTitle2=Two\nFile1=one.mp3\nLength1=61\nNumberOfEntries=2\n"
       "Version=2\n",
       {"/pl/one.mp3", "/m/two.mp3"},
       0},
      {"pls with junk", true, "File=x\nFileX=/y\nFile3=\nFile4=/ok.mp3\n", {"/ok.mp3"}, 1},
      {"empty", false, "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaylistRead r = c.pls ? ReadPls(c.text, "/pl") : ReadM3u(c.text, "/pl");
    EXPECT_EQ(Paths(r), c.paths);
    EXPECT_EQ(r.skipped.size(), c.skipped);
  }
  // An #EXTINF line gives its seconds and title to the next path only.
  const PlaylistRead ext = ReadM3u("#EXTINF:215,Ana - Deep One\nd.mp3\ne.mp3\n", "/pl");
  EXPECT_EQ(ext.entries[0].title, "Ana - Deep One");
  EXPECT_EQ(ext.entries[0].seconds, 215);
  EXPECT_EQ(ext.entries[1].title, "");  // the #EXTINF belongs to one entry only
  EXPECT_EQ(ReadPls("File1=/a\nLength1=61\nTitle1=One", "/").entries[0].seconds, 61);
}

TEST(PlaylistFileTest, WritesM3u8AndCsvThatReadBack) {
  // The first track puts commas and quotes in its path and title to exercise quoting. The second
  // has only a path, so its M3U title falls back to the file name without extension and its length
  // to 0.
  std::vector<CollectionTrack> tracks(2);
  tracks[0].path = "/m/a, \"b\".mp3";
  tracks[0].artist = "Ana";
  tracks[0].title = "Deep, \"One\"";
  tracks[0].seconds = 215.4;
  tracks[0].analysed = true;
  tracks[0].bpm = 124;
  tracks[0].key = 21;
  tracks[1].path = "/m/untitled.flac";
  const std::string m3u = WriteM3u8(tracks);
  // 215.4 s is written as 215, and the title line is the artist, " - ", then the title.
  EXPECT_EQ(m3u,
            "#EXTM3U\n#EXTINF:215,Ana - Deep, \"One\"\n/m/a, \"b\".mp3\n#EXTINF:0,untitled\n"
            "/m/untitled.flac\n");
  EXPECT_EQ(Paths(ReadM3u(m3u, "/")), (std::vector<std::string>{tracks[0].path, tracks[1].path}));
  // Fields with commas or quotes are quoted, with inner quotes doubled. bpm has two decimals and
  // length has one, and key 21 is written as 8A.
  EXPECT_EQ(WriteCsv(tracks),
            "artist,title,album,genre,bpm,key,length,rating,year,location\n"
            "Ana,\"Deep, \"\"One\"\"\",,,124.00,8A,215.4,0,,\"/m/a, \"\"b\"\".mp3\"\n"
            ",,,,,,0.0,0,,/m/untitled.flac\n");
  // Passing play times adds a leading "played at" column; 86400 s after the epoch prints as
  // 1970-01-02T00:00:00Z.
  EXPECT_EQ(WriteCsv({tracks[1]}, {86400}).substr(0, 11), "played at,a");
  EXPECT_NE(WriteCsv({tracks[1]}, {86400}).find("1970-01-02T00:00:00Z,"), std::string::npos);
}

TEST(PlaylistFileTest, ImportKeepsTheOrderAndAsksForMissingTracksByName) {
  test::TempDir dir;
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("library.db")));
  Collection c(db);
  std::vector<CollectionTrack> known(1);
  known[0].path = dir.file("known.mp3");
  known[0].title = "Known";
  ASSERT_TRUE(c.PutTracks(known));
  // The list holds a missing file with its #EXTINF, the known track twice, and a stream. That
  // gives 3 entries, because the stream is skipped and the duplicate is kept.
  const std::string list = dir.Write(
      "set.m3u", "#EXTINF:300,Gone - Away\nfar/away.mp3\nknown.mp3\nhttp://x/y\nknown.mp3\n");
  const PlaylistImport r = ImportPlaylist(c, list, "Set");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.entries, 3);
  EXPECT_EQ(r.missing, 1);
  EXPECT_EQ(r.skipped.size(), 1u);
  const auto ids = c.ListTrackIds(r.listId);
  ASSERT_EQ(ids.size(), 3u);
  // The absent file still gets a row, flagged missing, titled from #EXTINF, and resolved against
  // the list's own folder.
  const auto gone = c.Track(ids[0]);
  EXPECT_TRUE(gone->missing);
  EXPECT_EQ(gone->title, "Gone - Away");
  EXPECT_EQ(gone->path, dir.file("far/away.mp3"));
  EXPECT_EQ(ids[1], known[0].id);
  EXPECT_EQ(ids[2], known[0].id);
  // A second import under the same name is refused before anything is added.
  EXPECT_NE(ImportPlaylist(c, list, "Set").error, "");
  EXPECT_NE(ImportPlaylist(c, dir.file("nope.m3u"), "Other").error, "");
}

}  // namespace
}  // namespace vx
