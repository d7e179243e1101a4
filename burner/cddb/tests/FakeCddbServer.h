// A small CDDB server for the tests: plain sockets on 127.0.0.1, its own thread, one client at
// a time. It serves a database folder laid out as CDDB servers keep theirs ("<category>/<disc
// id>" files in xmcd form) and can be told to misbehave: another greeting or hello reply, a
// fixed query reply, silence on a command, replies cut into small segments sent apart, an entry
// read answered in a way of the test's own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

struct TFakeCddbConfig {
  std::string greeting = "201 fake CDDBP server v1.5 ready at Sat Dec 12 20:00:00 2026";
  std::string helloReply;             // empty: "200 Hello and welcome ..."
  std::string queryReply;             // empty: answered from the database
  std::string sites;                  // the lines of a "sites" reply; empty: 401
  std::string silentOn;               // a command (its first words) that gets no reply
  std::size_t segmentBytes = 0;       // >0: replies go out in pieces of this size
  bool proto6 = true;                 // accepts "proto 6"
  // Set: answers "cddb read" in its own way on the socket (Stop turns true when the server
  // ends); false ends the connection.
  std::function<bool(int fd, const std::atomic<bool>& stop)> readReply;
};

class TFakeCddbServer {
 public:
  using TConfig = TFakeCddbConfig;


  explicit TFakeCddbServer(std::filesystem::path database, TConfig config = {})
      : FDatabase(std::move(database)), FConfig(std::move(config)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TFakeCddbServer() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }
  TFakeCddbServer(const TFakeCddbServer&) = delete;
  TFakeCddbServer& operator=(const TFakeCddbServer&) = delete;

  int Port() const { return FPort; }
  // Every command line received, in order.
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCommands;
  }
  bool Received(const std::string& prefix) const {
    for (const std::string& c : Commands()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // An entry file of the database.
  static void AddEntry(const std::filesystem::path& database, const std::string& category, const std::string& discId,
                       const std::string& xmcd) {
    std::filesystem::create_directories(database / category);
    std::ofstream(database / category / discId, std::ios::binary) << xmcd;
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(FListen, nullptr, nullptr);
      if (client < 0) continue;
      Serve(client);
      ::close(client);
    }
  }

  void Send(int fd, const std::string& text) {
    if (FConfig.segmentBytes == 0) {
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      return;
    }
    for (std::size_t at = 0; at < text.size(); at += FConfig.segmentBytes) {
      const std::size_t n = std::min(FConfig.segmentBytes, text.size() - at);
      ::send(fd, text.data() + at, n, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  void Serve(int fd) {
    Send(fd, FConfig.greeting + "\r\n");
    if (FConfig.greeting.rfind("20", 0) != 0) return;  // a refusal ends the connection
    std::string pending;
    char buf[4096];
    while (!FStop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
          std::lock_guard<std::mutex> lock(FMutex);
          FCommands.push_back(line);
        }
        if (!FConfig.silentOn.empty() && line.rfind(FConfig.silentOn, 0) == 0) continue;
        if (!Answer(fd, line)) return;
      }
    }
  }

  std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
  }

  std::string DiscTitleOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string title;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("DTITLE=", 0) == 0) title += line.substr(7);
    }
    return title;
  }

  // False when the connection ends.
  bool Answer(int fd, const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.size() >= 2 && w[0] == "cddb" && w[1] == "hello") {
      Send(fd, (FConfig.helloReply.empty() ? "200 Hello and welcome " + (w.size() > 3 ? w[2] + "@" + w[3] : "") +
                                                 " running fake."
                                           : FConfig.helloReply) + "\r\n");
      return FConfig.helloReply.empty() || FConfig.helloReply[0] == '2' || FConfig.helloReply[0] == '4';
    }
    if (!w.empty() && w[0] == "proto") {
      Send(fd, FConfig.proto6 ? "201 OK, CDDB protocol level now: 6\r\n" : "501 Illegal protocol level.\r\n");
      return true;
    }
    if (w.size() >= 3 && w[0] == "cddb" && w[1] == "query") {
      if (!FConfig.queryReply.empty()) {
        Send(fd, FConfig.queryReply);
        return true;
      }
      std::vector<std::pair<std::string, std::string>> found;  // category, title
      if (std::filesystem::exists(FDatabase)) {
        for (const auto& cat : std::filesystem::directory_iterator(FDatabase)) {
          const auto file = cat.path() / w[2];
          if (std::filesystem::exists(file)) found.emplace_back(cat.path().filename().string(), DiscTitleOf(file));
        }
      }
      std::sort(found.begin(), found.end());
      if (found.empty()) {
        Send(fd, "202 No match for disc ID " + w[2] + ".\r\n");
      } else if (found.size() == 1) {
        Send(fd, "200 " + found[0].first + " " + w[2] + " " + found[0].second + "\r\n");
      } else {
        std::string reply = "211 Found inexact matches, list follows (until terminating `.')\r\n";
        for (const auto& [cat, title] : found) reply += cat + " " + w[2] + " " + title + "\r\n";
        Send(fd, reply + ".\r\n");
      }
      return true;
    }
    if (w.size() == 4 && w[0] == "cddb" && w[1] == "read" && FConfig.readReply) return FConfig.readReply(fd, FStop);
    if (w.size() == 4 && w[0] == "cddb" && w[1] == "read") {
      const auto file = FDatabase / w[2] / w[3];
      if (w[2].find('/') != std::string::npos || w[3].find('/') != std::string::npos || !std::filesystem::exists(file)) {
        Send(fd, "401 " + w[2] + " " + w[3] + " No such CD entry in database.\r\n");
        return true;
      }
      std::ifstream in(file, std::ios::binary);
      std::string reply = "210 " + w[2] + " " + w[3] + " CD database entry follows (until terminating `.')\r\n";
      for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        reply += l + "\r\n";
      }
      Send(fd, reply + ".\r\n");
      return true;
    }
    if (line == "sites") {
      std::string sites = FConfig.sites;  // "%PORT%" stands for this server's port
      for (std::size_t at; (at = sites.find("%PORT%")) != std::string::npos;) sites.replace(at, 6, std::to_string(FPort));
      Send(fd, sites.empty() ? std::string("401 No site information available.\r\n")
                                     : "210 OK, site information follows (until terminating `.')\r\n" + sites + ".\r\n");
      return true;
    }
    if (line == "quit") {
      Send(fd, "230 fake Closing connection.  Goodbye.\r\n");
      return false;
    }
    Send(fd, "500 Unrecognized command.\r\n");
    return true;
  }

  std::filesystem::path FDatabase;
  TConfig FConfig;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  mutable std::mutex FMutex;
  std::vector<std::string> FCommands;
};

}  // namespace orv::test
