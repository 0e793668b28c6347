#include "broadcast/broadcast_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "broadcast/server_requests.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace vx::broadcast {
namespace {

TEST(BroadcastSettings, TheTitleTemplateDropsTheSeparatorOfAMissingField) {
  struct Case {
    const char* tmpl;
    const char* artist;
    const char* title;
    const char* want;
  } cases[] = {
      {"$artist - $title", "Ànne", "Dawn ✓", "Ànne - Dawn ✓"},
      {"$artist - $title", "", "Dawn", "Dawn"},
      {"$artist - $title", "Anne", "", "Anne"},
      {"$title by $artist", "Anne", "Dawn", "Dawn by Anne"},
      {"$title by $artist", "", "Dawn", "Dawn"},
      {"Live: $title", "Anne", "Dawn", "Live: Dawn"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatTitle(c.tmpl, c.artist, c.title), c.want) << c.tmpl << " / " << c.artist;
}

TEST(BroadcastSettings, ServerAddressesAreReadAndPasswordsInThemRefused) {
  ConnectionSettings c;
  EXPECT_EQ(ParseServerAddress("icecast://dj@127.0.0.1:8123/night.ogg", c), "");
  EXPECT_EQ(c.server, ServerType::Icecast2);
  EXPECT_EQ(c.user, "dj");
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 8123);
  EXPECT_EQ(c.mount, "/night.ogg");
  EXPECT_EQ(ParseServerAddress("shoutcast2://localhost:9000/2", c), "");
  EXPECT_EQ(c.server, ServerType::Shoutcast2);
  EXPECT_NE(ParseServerAddress("icecast://dj:secret@localhost:8000/live", c).find("No password"),
            std::string::npos);
  for (const char* bad : {"localhost:8000/live", "http://localhost/live", "icecast://:8000/x",
                          "icecast://host:99999/x", "icecast://host:80x/x"})
    EXPECT_NE(ParseServerAddress(bad, c), "") << bad;
}

TEST(BroadcastSettings, ValidationNamesWhatIsWrong) {
  ConnectionSettings ok;
  ok.password = "pw";
  EXPECT_EQ(Validate(ok), "");
  auto with = [&](auto change) {
    ConnectionSettings c = ok;
    change(c);
    return Validate(c);
  };
  EXPECT_NE(with([](auto& c) { c.password.clear(); }).find("password"), std::string::npos);
  EXPECT_NE(with([](auto& c) { c.mount = "/"; }).find("mount"), std::string::npos);
  EXPECT_NE(with([](auto& c) { c.bitrateKbps = 8; }).find("bit rate"), std::string::npos);
  EXPECT_NE(with([](auto& c) {
              c.server = ServerType::Shoutcast1;
              c.format = StreamFormat::Opus;
            }).find("MP3 only"),
            std::string::npos);
}

TEST(BroadcastSettings, SavedConnectionsComeBackAndAPasswordClosesTheFile) {
  test::TempDir dir;
  IniFile store(dir.file("Vinyra.ini"));
  ASSERT_TRUE(store.WriteString("General", "Other", "kept"));
  ::chmod(store.FileName().c_str(), 0644);
  BroadcastSettings s;
  s.metadataTemplate = "$title ($artist)";
  s.retryMaxSeconds = 5;
  ConnectionSettings a;
  a.label = "Club";
  a.host = "127.0.0.1";
  a.port = 8111;
  a.mount = "/club.opus";
  a.password = "s3cret=;#x";
  a.format = StreamFormat::Opus;
  a.bitrateKbps = 96;
  a.genre = "House";
  a.isPublic = true;
  ConnectionSettings b = a;
  b.label = "Radio";
  b.server = ServerType::Shoutcast1;
  b.format = StreamFormat::Mp3;
  s.connections = {a, b};
  ASSERT_EQ(SaveBroadcastSettings(store, s), "");
  struct stat st {};
  ASSERT_EQ(::stat(store.FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const BroadcastSettings back = LoadBroadcastSettings(store);
  EXPECT_EQ(back.metadataTemplate, s.metadataTemplate);
  EXPECT_EQ(back.retryMaxSeconds, 5);
  ASSERT_EQ(back.connections.size(), 2u);
  EXPECT_EQ(back.connections[0].password, a.password);
  EXPECT_EQ(back.connections[0].format, StreamFormat::Opus);
  EXPECT_EQ(back.connections[0].mount, "/club.opus");
  EXPECT_TRUE(back.connections[0].isPublic);
  EXPECT_EQ(back.connections[1].server, ServerType::Shoutcast1);
  EXPECT_EQ(store.ReadString("General", "Other", ""), "kept");

  // One connection fewer: its section goes.
  s.connections.pop_back();
  ASSERT_EQ(SaveBroadcastSettings(store, s), "");
  EXPECT_EQ(LoadBroadcastSettings(store).connections.size(), 1u);
}

TEST(BroadcastSettings, RequestTextIsEncodedAsServersExpect) {
  EXPECT_EQ(Base64("source:hackme"), "c291cmNlOmhhY2ttZQ==");
  EXPECT_EQ(Base64("ab"), "YWI=");
  EXPECT_EQ(Base64("abc"), "YWJj");
  EXPECT_EQ(UrlEncode("Ànne - Dawn & Co/1"), "%C3%80nne%20-%20Dawn%20%26%20Co/1");
}

TEST(BroadcastSettings, ServerRepliesAreReadWholeAndTold) {
  struct Case {
    const char* raw;
    bool complete;
    int status;
    const char* body;
  } cases[] = {
      {"HTTP/1.0 401 Authentication Required\r\nContent-Length: 26\r\n\r\n"
       "You need to authenticate\r\n",
       true, 401, "You need to authenticate"},
      {"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<b>Mountpoint in use</b>", false,
       403, "Mountpoint in use"},  // no length: complete when the server closes
      {"HTTP/1.0 200 OK\r\n\r\n", true, 200, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", false, 200, "abc"},
      {"invalid password\r\n", true, 0, ""},
      {"HTTP/1.1 -5 Odd\r\n\r\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyComplete(c.raw), c.complete) << c.raw;
    const ServerReply r = ParseReply(c.raw);
    EXPECT_EQ(r.status, c.status) << c.raw;
    EXPECT_EQ(r.body, c.body) << c.raw;
  }
  EXPECT_EQ(ParseReply("invalid password\r\n").statusLine, "invalid password");
}

}  // namespace
}  // namespace vx::broadcast
