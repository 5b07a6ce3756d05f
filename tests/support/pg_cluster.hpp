// A throwaway PostgreSQL server with PostGIS for the database tests: made on
// first use in a private temporary folder, listening on 127.0.0.1 at a free
// port (and a socket in that folder), stopped and removed when the test
// program ends. The server refuses to run as root, so under root it runs as
// the "postgres" system user. A cluster that can't be started is an error the
// tests report, never a reason to skip.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tolvane::testing {

inline constexpr const char* kPgUser = "tolv";
// Non-ASCII and URL-special characters, so that every road a password takes is tried.
inline constexpr const char* kPgPassword = "Grüezi:p@ss w/rd";
inline constexpr const char* kPgDatabase = "gis";

struct PgCluster {
  std::string dir;      // the temporary folder (socket and data below it)
  std::string bin;      // the server's program folder
  uint16_t port = 0;
  bool running = false;
  std::string error;    // why it isn't running

  ~PgCluster() { stop(); }

  std::string as_server_user(const std::string& command) const {
    return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
  }

  // Runs a shell command; its output, or none when it failed.
  static bool run(const std::string& command, std::string* output = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!p) return false;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    int rc = pclose(p.release());
    if (output) *output = out;
    return rc == 0;
  }

  static uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
  }

  // psql as the superuser over the socket; the output, or "ERROR: …" text in `error`.
  bool psql(const std::string& database, const std::string& sql, std::string* output = nullptr) const {
    std::string file = dir + "/script.sql";
    {
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f << sql;
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::others_read);
    std::string out;
    bool ok = run(as_server_user(bin + "/psql -X -q -At -v ON_ERROR_STOP=1 -h " + dir + " -p " +
                                 std::to_string(port) + " -U postgres -d " + database + " -f " + file),
                  &out);
    if (output) *output = out;
    return ok;
  }

  void start() {
    bin = "/usr/lib/postgresql/15/bin";
    char tmpl[] = "/tmp/tolvane-pg-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "can't make a temporary folder for the PostgreSQL test server";
      return;
    }
    dir = tmpl;
    if (geteuid() == 0 && !run("chown postgres: " + dir)) {
      error = "can't give " + dir + " to the postgres user (is postgresql-15 installed? run scripts/setup.sh)";
      return;
    }
    std::string out;
    if (!run(as_server_user(bin + "/initdb -D " + dir + "/data -U postgres -A trust --auth-host=scram-sha-256 "
                                  "--no-sync -E UTF8 --locale=C.UTF-8 --no-instructions"),
             &out)) {
      error = "initdb failed (is postgresql-15 installed? run scripts/setup.sh): " + out;
      return;
    }
    for (int attempt = 0; attempt < 5 && !running; ++attempt) {
      port = free_port();
      running = run(as_server_user(bin + "/pg_ctl -D " + dir + "/data -w -t 60 -l " + dir + "/log -o \"-p " +
                                   std::to_string(port) + " -k " + dir +
                                   " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off\" start"),
                    &out);
    }
    if (!running) {
      std::string log;
      run("cat " + dir + "/log", &log);
      error = "the PostgreSQL test server didn't start: " + out + log;
      return;
    }
    std::string setup = std::string("CREATE ROLE ") + kPgUser + " LOGIN PASSWORD '" + kPgPassword +
                        "';\nCREATE DATABASE " + kPgDatabase + " OWNER " + kPgUser + ";\n";
    if (!psql("postgres", setup, &out) ||
        !psql(kPgDatabase, "CREATE EXTENSION postgis;\n", &out)) {
      error = "setting up the test database failed (is postgresql-15-postgis-3 installed?): " + out;
      stop();
    }
  }

  void stop() {
    if (running) run(as_server_user(bin + "/pg_ctl -D " + dir + "/data -m immediate -w stop"));
    running = false;
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      dir.clear();
    }
  }

  // host=127.0.0.1 port=… dbname=gis user=tolv (no password).
  std::string conninfo(const std::string& database = kPgDatabase) const {
    return "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + database + " user=" + kPgUser +
           " sslmode=disable";
  }
};

// The shared server, started on first use.
inline PgCluster& pg_cluster() {
  static PgCluster cluster;
  static bool started = (cluster.start(), true);
  (void)started;
  return cluster;
}

}  // namespace tolvane::testing
