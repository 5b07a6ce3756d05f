// The fetch routine against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <string>

#include "data/diagnostics/history.hpp"
#include "http_server.hpp"
#include "tiles/remote/downloads.hpp"
#include "tiles/remote/fetch.hpp"

namespace tolvane::tiles {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

std::string text(const remote::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string file_of(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

const remote::Agent& agent() { return *remote::fetcher_agent(); }

TEST(RemoteFetch, RangesAndTails) {
  const std::string file = file_of(1000);
  HttpServer server([&](const HttpRequest& r) { return test::serve_bytes(r, file); });
  auto got = remote::fetch(agent(), server.url("/f.bin#tolvane-range=100-149"), false);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(text(*got), file.substr(100, 50));
  auto last = server.requests().back();
  EXPECT_EQ(last.path, "/f.bin");
  EXPECT_EQ(last.headers["range"], "bytes=100-149");
  EXPECT_EQ(last.headers["accept-encoding"], "identity");

  auto tail = remote::fetch(agent(), server.url("/f.bin#tolvane-tail=16"), false);
  ASSERT_TRUE(tail);
  EXPECT_EQ(text(*tail), file.substr(984));
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=-16");

  // A marker whose last offset is below its first is part of the address.
  auto whole = remote::fetch(agent(), server.url("/f.bin#tolvane-range=9-3"), false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1000u);
  EXPECT_EQ(server.requests().back().headers.count("range"), 0u);
}

TEST(RemoteFetch, ServersWithoutRanges) {
  const std::string short_file = file_of(80), long_file = file_of(200);
  HttpServer server([&](const HttpRequest& r) {
    if (r.path == "/short") return test::serve_bytes(r, short_file, true, false);
    return test::serve_bytes(r, long_file, true, false);
  });
  // A whole answer shorter than the range from 0 is the file.
  auto s = remote::fetch(agent(), server.url("/short#tolvane-range=0-99"), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 80u);
  std::string base = server.url("/long");
  for (std::string marker : {"#tolvane-range=0-99", "#tolvane-range=100-199", "#tolvane-tail=100"}) {
    auto r = remote::fetch(agent(), base + marker, false);
    ASSERT_FALSE(r) << marker;
    EXPECT_EQ(r.error().message, base + ": the server doesn't answer byte-range requests");
  }
  // The whole file is shorter than the tail asked for.
  auto t = remote::fetch(agent(), server.url("/short#tolvane-tail=100"), false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 80u);
}

TEST(RemoteFetch, TailFallbackForServersWithoutSuffixRanges) {
  const std::string big = file_of(1000), small = file_of(60);
  HttpServer server([&](const HttpRequest& r) { return test::serve_bytes(r, r.path == "/big" ? big : small, false); });
  auto got = remote::fetch(agent(), server.url("/big#tolvane-tail=100"), false);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(text(*got), big.substr(900));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].headers["range"], "bytes=-100");
  EXPECT_EQ(reqs[1].headers["range"], "bytes=0-0");
  EXPECT_EQ(reqs[2].headers["range"], "bytes=900-999");

  auto small_tail = remote::fetch(agent(), server.url("/small#tolvane-tail=100"), false);
  ASSERT_TRUE(small_tail);
  EXPECT_EQ(text(*small_tail), small);
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=0-59");
}

TEST(RemoteFetch, ErrorStatusesAreDescribed) {
  HttpServer server([](const HttpRequest& r) {
    HttpResponse res;
    if (r.path == "/html") {
      res.status = 404;
      res.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Server", "nginx/1.25"}, {"Server", "second"},
                     {"CF-Ray", "8a1b2c3d4e5f-AMS"}};
      res.body = "<html><head><title>Tile  not\n found &amp; gone</title><style>p{}</style></head><body>x</body></html>";
    } else if (r.path == "/page") {
      res.status = 503;
      res.headers = {{"Content-Type", "text/html"}};
      res.body = "<html><script>var a = '<b>';</script><style>.x{}</style><p>Service   briefly\tunavailable</p></html>";
    } else {
      res.status = 500;
      res.headers = {{"Content-Type", "application/json"}};
      res.body = "{\"error\": {\"message\": \"" + std::string(300, 'x') + "\"}}";
    }
    return res;
  });
  auto plain = remote::fetch(agent(), server.url("/html"), false);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "http status: 404");
  EXPECT_EQ(plain.error().kind, remote::FetchErrorKind::Http);
  EXPECT_EQ(plain.error().status, 404);
  EXPECT_FALSE(plain.error().details);

  auto html = remote::fetch(agent(), server.url("/html"), true);
  ASSERT_FALSE(html);
  ASSERT_TRUE(html.error().details);
  const auto& d = *html.error().details;
  EXPECT_EQ(d.excerpt.value_or(""), "Tile not found & gone");
  ASSERT_GE(d.headers.size(), 3u);
  EXPECT_EQ(d.headers[0], (std::pair<std::string, std::string>{"server", "nginx/1.25"}));
  EXPECT_EQ(d.headers[1].first, "content-type");
  EXPECT_EQ(d.headers[2], (std::pair<std::string, std::string>{"cf-ray", "8a1b2c3d4e5f-AMS"}));
  EXPECT_EQ(d.user_agent.value_or(""), remote::user_agent());

  auto page = remote::fetch(agent(), server.url("/page"), true);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().details->excerpt.value_or(""), "Service briefly unavailable");

  auto json = remote::fetch(agent(), server.url("/json"), true);
  ASSERT_FALSE(json);
  std::string excerpt = json.error().details->excerpt.value_or("");
  EXPECT_TRUE(excerpt.starts_with("{\"error\": {\"message\": \"xxx"));
  EXPECT_TRUE(excerpt.ends_with("…"));
  EXPECT_EQ(excerpt.size(), 199u + 3u);
}

TEST(RemoteFetch, Redirects) {
  const std::string file = file_of(300);
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse res;
    if (r.path.starts_with("/hop/")) {
      int n = std::stoi(r.path.substr(5));
      res.status = 302;
      res.headers = {{"Location", n == 0 ? "../data.bin" : "/hop/" + std::to_string(n - 1)}};
      return res;
    }
    if (r.path == "/metadata") {
      res.status = 301;
      res.headers = {{"Location", "http://169.254.169.254/latest/meta-data/"}};
      return res;
    }
    if (r.path == "/nowhere") {
      res.status = 302;
      return res;
    }
    if (r.path == "/loop") {
      res.status = 302;
      res.headers = {{"Location", "/loop"}};
      return res;
    }
    return test::serve_bytes(r, file);
  });
  // Five redirects are followed; the range travels with them.
  auto five = remote::fetch(agent(), server.url("/hop/4#tolvane-range=10-19"), false);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(text(*five), file.substr(10, 10));
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=10-19");

  struct Case {
    std::string path, message;
  } cases[] = {
      {"/hop/5", "too many redirects"},
      {"/loop", "too many redirects"},
      {"/nowhere", "a redirect with no Location"},
      {"/metadata", "http://169.254.169.254/latest/meta-data/: that address is never fetched"},
  };
  for (const auto& c : cases) {
    auto r = remote::fetch(agent(), server.url(c.path), false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
}

TEST(RemoteFetch, LimitsTimeoutsAndBrokenAnswers) {
  HttpServer server([](const HttpRequest& r) {
    HttpResponse res;
    res.body = std::string(1001, 'z');
    if (r.path == "/slow") res.delay = std::chrono::milliseconds(1500);
    if (r.path == "/hang") res.hang = true;
    if (r.path == "/liar") res.declared_length = 5000;
    if (r.path == "/empty") res.status = 204, res.body.clear();
    return res;
  });
  auto limited = remote::fetch(agent(), "tolvane-download-limit:1000:" + server.url("/x"), false);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "larger than 1000 bytes");
  auto fits = remote::fetch(agent(), "tolvane-download-limit:1001:" + server.url("/x"), false);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 1001u);

  auto quick = remote::make_download_agent(std::chrono::milliseconds(400));
  for (std::string path : {"/slow", "/hang"}) {
    auto t = remote::fetch(*quick, server.url(path), false);
    ASSERT_FALSE(t) << path;
    EXPECT_EQ(t.error().kind, remote::FetchErrorKind::Timeout) << t.error().message;
  }
  auto liar = remote::fetch(agent(), server.url("/liar"), false);
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error().kind, remote::FetchErrorKind::Network) << liar.error().message;

  auto empty = remote::fetch(agent(), server.url("/empty"), false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Only http and https are spoken, whatever the address says.
  auto file = remote::fetch(agent(), "file:///etc/passwd", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, remote::FetchErrorKind::Other);
}

TEST(RemoteFetch, FailuresAreRecordedWithoutSecrets) {
  HttpServer server([](const HttpRequest& r) {
    HttpResponse res;
    res.status = r.path.starts_with("/quiet") ? 404 : 403;
    res.headers = {{"Server", "tiles"}, {"WWW-Authenticate", "Bearer realm=\"tiles\""}};
    return res;
  });
  auto sink = data::diagnostics::DiagnosticsSink::create();
  {
    data::diagnostics::CaptureScope scope(sink);
    (void)remote::fetch(agent(), server.url("/t/1/2/3.png?api_key=SECRET123&style=dark#tolvane-range=0-9"), true);
    const uint16_t quiet[] = {404};
    (void)remote::fetch(agent(), server.url("/quiet/1.png"), false, quiet);
  }
  auto history = sink->snapshot();
  ASSERT_EQ(history.records.size(), 2u);
  const auto& failure = history.records[0];
  EXPECT_EQ(failure.message, "http status: 403");
  ASSERT_TRUE(failure.network);
  EXPECT_EQ(failure.network->status, 403);
  EXPECT_EQ(failure.network->method, "GET");
  EXPECT_EQ(failure.network->cause, 0);
  EXPECT_EQ(failure.details.find("Range: bytes=0-9\n"), 0u);
  EXPECT_NE(failure.details.find("server: tiles"), std::string::npos);
  for (const auto& r : history.records) {
    EXPECT_EQ(r.message.find("SECRET123"), std::string::npos);
    EXPECT_EQ(r.details.find("SECRET123"), std::string::npos);
    if (r.network) {
      EXPECT_EQ(r.network->address.find("SECRET123"), std::string::npos);
    }
  }
  EXPECT_NE(history.records[1].message.find("expected absences"), std::string::npos);
}

TEST(RemoteFetch, HeadAndPost) {
  HttpServer server([](const HttpRequest& r) {
    HttpResponse res;
    if (r.method == "HEAD") {
      res.headers = {{"X-Tiff-Header-Length", " 16384 "}, {"Content-Type", "image/tiff"}, {"Accept-Ranges", "none, BYTES"}};
      res.body = std::string(100, 'h');
      return res;
    }
    if (r.method == "POST" && r.headers.at("content-type") == "application/json") {
      res.body = R"({"ok":true})";
      return res;
    }
    res.status = 400;
    return res;
  });
  auto head = remote::fetch_head(agent(), server.url("/cog.tif"));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->header_length, 16384u);
  EXPECT_EQ(head->content_type.value_or(""), "image/tiff");
  EXPECT_TRUE(head->byte_ranges);
  std::string body = R"({"q":1})";
  auto post = remote::post_json(agent(), server.url("/api"), std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(post);
  EXPECT_EQ(text(*post), R"({"ok":true})");
}

TEST(RemoteFetch, GuardedAgentsRefuseTheLocalNetwork) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  auto guarded = remote::make_agent(std::chrono::seconds(5));
  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::string address = "http://" + host + ":" + std::to_string(server.port()) + "/x";
    auto r = remote::fetch(*guarded, address, false);
    ASSERT_FALSE(r) << host;
    EXPECT_EQ(r.error().message, host + " resolves to this computer or the local network, which isn't fetched from here");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(RemoteFetch, Downloads) {
  HttpServer server([](const HttpRequest& r) {
    HttpResponse res;
    res.body = std::string(1001, 'd');
    if (r.path == "/slow") res.delay = std::chrono::milliseconds(1500);
    return res;
  });
  auto over = remote::download_up_to(server.url("/file.csv"), 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "larger than 1000 bytes");
  EXPECT_EQ(server.requests().back().path, "/file.csv");
  auto whole = remote::download(server.url("/file.csv"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1001u);
  auto slow = remote::download_limited(server.url("/slow"), 5000, std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_NE(remote::explain_timeout(slow.error()).find("From URL, which downloads in the background"), std::string::npos);
  EXPECT_EQ(remote::explain_timeout("http status: 404"), "http status: 404");
  auto refused = remote::download("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file:///etc/passwd: only http:// and https:// addresses are fetched");
  // Probes run on guarded agents, which never reach this computer.
  auto probe = remote::probe_range(server.url("/file.csv"));
  ASSERT_FALSE(probe);
  const std::string asked = server.url("/file.csv#tolvane-range=0-0");
  EXPECT_EQ(probe.error().body, std::vector<uint8_t>(asked.begin(), asked.end()));
}

}  // namespace
}  // namespace tolvane::tiles
