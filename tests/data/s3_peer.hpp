// Starts the storage-bucket peer (s3rver under node, tests/fixtures/s3/peer.js)
// on a free loopback port with the buckets and objects a test gives; the peer
// ends when this object goes (its standard input closes).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace tolvane::testing {

struct PeerObject {
  std::string key;
  std::string bytes;
};

struct PeerBucket {
  std::string name;
  bool is_private = false;
  std::vector<PeerObject> objects;
};

class S3Peer {
 public:
  static bool available() {
    return std::system("node --version > /dev/null 2>&1") == 0 &&
           std::filesystem::exists("/opt/tolvane-test/node_modules/s3rver/package.json");
  }

  S3Peer(const std::string& access_key_id, const std::string& secret, const std::vector<PeerBucket>& buckets) {
    char tmpl[] = "/tmp/tolvane-s3-peer-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    nlohmann::json config{{"root", (dir_ / "root").string()}, {"accessKeyId", access_key_id},
                          {"secretAccessKey", secret}, {"buckets", nlohmann::json::array()}};
    int n = 0;
    for (const auto& b : buckets) {
      nlohmann::json jb{{"name", b.name}, {"private", b.is_private}, {"objects", nlohmann::json::array()}};
      for (const auto& o : b.objects) {
        auto file = dir_ / ("object-" + std::to_string(n++));
        std::ofstream(file, std::ios::binary) << o.bytes;
        jb["objects"].push_back({{"key", o.key}, {"file", file.string()}});
      }
      config["buckets"].push_back(jb);
    }
    std::ofstream(dir_ / "config.json") << config.dump();

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(TOLVANE_FIXTURES) + "/s3/peer.js";
    std::string cfg = (dir_ / "config.json").string();
    char* argv[] = {const_cast<char*>("node"), script.data(), cfg.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
  }

  ~S3Peer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  S3Peer(const S3Peer&) = delete;
  S3Peer& operator=(const S3Peer&) = delete;

  bool running() const { return port_ > 0; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace tolvane::testing
