// A real Icecast 2 server for the stream tests, on 127.0.0.1 and a free port, with a
// configuration written here (source and admin passwords of its own). Run as root it drops
// to nobody, as the server insists. Started and stopped by process id, never by name.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "broadcast/server_requests.h"
#include "support/temp_dir.h"

namespace vx::test {

// A port nobody listens on now (the kernel's pick).
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class IcecastServer {
 public:
  static constexpr const char* kSourcePassword = "b4ckst4ge";

  IcecastServer() : port_(FreePort()) {
    // The server drops to nobody when started as root: its log folder must let it in.
    ::chmod(dir_.path().c_str(), 0777);
    std::ofstream(config())
        << R"(<icecast>
  <limits><sources>8</sources><clients>20</clients><burst-size>0</burst-size></limits>
  <authentication><source-password>)"
        << kSourcePassword << R"(</source-password>
    <admin-user>admin</admin-user><admin-password>adm1n-only</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>)"
        << port_ << R"(</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>)"
        << dir_.path().string() << R"(</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot>)"
        << (::geteuid() == 0
                ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                : "")
        << R"(</security>
</icecast>
)";
  }
  ~IcecastServer() { stop(); }

  // Starts the server and waits until it answers its status page (at most 10 s).
  bool start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(dir_.file("console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execlp("icecast2", "icecast2", "-c", config().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!status().isEmpty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  int port() const { return port_; }

  // The status page's "icestats", or null when the server does not answer.
  QJsonObject status() const {
    const auto reply = broadcast::Exchange("127.0.0.1", port_,
                                           "GET /status-json.xsl HTTP/1.0\r\n\r\n", 2000, 1 << 20);
    if (!reply.answered || reply.status != 200) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.content))
        .object()
        .value("icestats")
        .toObject();
  }

  // The title the status page shows for `mount`; empty when the mount is not there.
  std::string title(const std::string& mount) const {
    const QJsonValue sources = status().value("source");
    const QJsonArray all = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const auto& s : all) {
      const QJsonObject o = s.toObject();
      if (o.value("listenurl").toString().endsWith(QString::fromStdString(mount)))
        return Unescape(o.value("title").toString()).toStdString();
    }
    return {};
  }

  bool hasMount(const std::string& mount) const {
    const QJsonValue sources = status().value("source");
    const QJsonArray all = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const auto& s : all)
      if (s.toObject().value("listenurl").toString().endsWith(QString::fromStdString(mount)))
        return true;
    return false;
  }

 private:
  // The page writes characters outside its own character set as "&#NNNN;", which a
  // browser shows as the character.
  static QString Unescape(QString text) {
    for (qsizetype at = text.indexOf("&#"); at >= 0; at = text.indexOf("&#", at + 1)) {
      const qsizetype end = text.indexOf(';', at);
      if (end < 0) break;
      const QString digits = text.mid(at + 2, end - at - 2);
      bool ok = false;
      const uint code = digits.startsWith('x') ? digits.mid(1).toUInt(&ok, 16) : digits.toUInt(&ok);
      if (!ok) continue;
      const char32_t c = code;
      text.replace(at, end - at + 1, QString::fromUcs4(&c, 1));
    }
    return text;
  }

  std::string config() const { return dir_.file("icecast.xml"); }
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace vx::test
