#include <thread>

#include <gtest/gtest.h>

#include "data/diagnostics/history.hpp"

namespace tolvane::data::diagnostics {
namespace {

// Built with append: operator+ on long strings trips a GCC 12 false warning.
std::string repeat_then(size_t n, char c, std::string_view tail) {
  std::string s(n, c);
  s.append(tail);
  return s;
}

TEST(History, RollsAt500AndKeepsNumbering) {
  auto sink = DiagnosticsSink::create();
  for (int i = 0; i < 501; ++i) record_event(*sink, DiagnosticLevel::Information, "src", std::to_string(i));
  auto h = sink->snapshot();
  ASSERT_EQ(h.records.size(), 500u);
  EXPECT_EQ(h.records.front().message, "1");
  EXPECT_EQ(h.records.back().sequence, 501u);
  EXPECT_EQ(h.changes, 501u);
}

TEST(History, CutsTextsAtCharacterBoundaries) {
  auto sink = DiagnosticsSink::create();
  record_event(*sink, DiagnosticLevel::Warning, std::string(300, 's'), std::string(2048, 'm'));
  // Byte 2045 falls inside a three-byte character that starts at 2044.
  std::string msg = repeat_then(2044, 'm', "\xE2\x82\xAC" "xx");
  record_event(*sink, DiagnosticLevel::Warning, "s", msg);
  auto h = sink->snapshot();
  EXPECT_EQ(h.records[0].source, repeat_then(253, 's', "\xE2\x80\xA6"));
  EXPECT_EQ(h.records[0].message.size(), 2048u);
  EXPECT_EQ(h.records[1].message, repeat_then(2044, 'm', "\xE2\x80\xA6"));
}

TEST(History, SecretsNeverReachRecordsThroughSanitisingPaths) {
  auto sink = DiagnosticsSink::create();
  Capture cap{sink};
  record_event(*sink, DiagnosticLevel::Error, "https://bob:hunter2@db.example/x", "m");
  record_network_failure(cap, "Network", "GET https://bob:hunter2@h.example/t?token=hunter2 failed",
                         "Authorization: Bearer hunter2",
                         NetworkDetails{12, "https://bob:hunter2@h.example/t?token=hunter2", "GET", 500, 0});
  note_expected_absence(cap, "GET", "https://bob:hunter2@other.example/a;token=hunter2?k=hunter2", 404);
  for (const auto& r : sink->snapshot().records) {
    for (const std::string* s : {&r.source, &r.message, &r.details})
      EXPECT_EQ(s->find("hunter2"), std::string::npos) << *s;
    if (r.network) { EXPECT_EQ(r.network->address.find("hunter2"), std::string::npos) << r.network->address; }
  }
}

TEST(History, NetworkFailureFields) {
  auto sink = DiagnosticsSink::create();
  record_network_failure(Capture{sink}, "Network", "timed out", "Server: x",
                         NetworkDetails{7, "https://h.example/a?b=1", "get", std::nullopt, 1});
  auto r = sink->snapshot().records.at(0);
  EXPECT_EQ(r.level, DiagnosticLevel::Error);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->method, "OTHER");
  EXPECT_EQ(r.network->address, "https://h.example/a");
  EXPECT_EQ(r.network->cause, 1);
  EXPECT_EQ(r.details, "Server: x");
}

TEST(History, DroppedSessionRecordsNothing) {
  Capture cap;
  {
    auto sink = DiagnosticsSink::create();
    cap = Capture{sink};
  }
  record_network_failure(cap, "Network", "m", "", {});
  note_expected_absence(cap, "GET", "https://h/", 404);
  EXPECT_FALSE(cap.lock());
}

TEST(History, ExpectedAbsencesOneNotePerServer) {
  auto sink = DiagnosticsSink::create();
  Capture cap{sink};
  note_expected_absence(cap, "GET", "https://tiles.example/1/2/3.png", 404);
  note_expected_absence(cap, "GET", "https://TILES.example:443/9/9/9.png", 404);
  note_expected_absence(cap, "GET", "https://tiles.example:8443/1.png", 404);
  note_expected_absence(cap, "GET", "not an address", 404);
  note_expected_absence(cap, "GET", "also not", 404);
  auto h = sink->snapshot();
  ASSERT_EQ(h.records.size(), 3u);
  EXPECT_EQ(h.records[0].message,
            "expected absences are omitted from this history: the first was HTTP 404 for "
            "https://tiles.example/1/2/3.png");
  EXPECT_EQ(h.records[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(h.noted_servers[0].first, "https://tiles.example");
  EXPECT_EQ(h.noted_servers[1].first, "https://tiles.example:8443");
  EXPECT_EQ(h.noted_servers[2].first, "");
  EXPECT_EQ(server_key("s3://Bucket/key"), "s3://Bucket");
  EXPECT_EQ(server_key("https://B\xC3\x9C" "cher.example:8080/x"), "https://xn--bcher-kva.example:8080");
  EXPECT_EQ(server_key("https://ex%41mple.com/"), "https://example.com");
  EXPECT_EQ(server_key("http://a%20b.example/"), "");
  EXPECT_EQ(server_key("http://h.example:80/x"), "http://h.example");
}

TEST(History, OverflowNoteAndRenotingAfterEviction) {
  auto sink = DiagnosticsSink::create();
  Capture cap{sink};
  for (int i = 0; i < 66; ++i) note_expected_absence(cap, "GET", "https://h" + std::to_string(i) + ".example/", 404);
  auto h = sink->snapshot();
  ASSERT_EQ(h.records.size(), 65u);
  EXPECT_EQ(h.records.back().message,
            "expected absences from further servers are not listed: this history names the first 64 servers");
  EXPECT_EQ(h.overflow_note, h.records.back().sequence);

  for (int i = 0; i < 500; ++i) record_event(*sink, DiagnosticLevel::Information, "s", "m");
  h = sink->snapshot();
  EXPECT_TRUE(h.noted_servers.empty());
  EXPECT_FALSE(h.overflow_note);
  note_expected_absence(cap, "GET", "https://h0.example/x", 404);
  EXPECT_EQ(sink->snapshot().noted_servers.size(), 1u);
}

TEST(History, CaptureFollowsWorkOntoAnotherThread) {
  auto a = DiagnosticsSink::create();
  auto b = DiagnosticsSink::create();
  Capture before = enter_capture(a);
  EXPECT_FALSE(before.lock());
  Capture handed = current_capture();
  {
    CaptureScope scope(b);
    std::thread worker([handed] {
      CaptureScope inner(handed);
      record_network_failure(current_capture(), "Network", "from worker", "", {});
    });
    worker.join();
    EXPECT_EQ(current_capture().lock(), b);
  }
  EXPECT_EQ(current_capture().lock(), a);
  set_current(before);
  EXPECT_EQ(a->snapshot().records.size(), 1u);
  EXPECT_TRUE(b->snapshot().records.empty());
}

TEST(History, ClockAndMethodLabels) {
  install_clock([] { return uint64_t{1234}; });
  EXPECT_EQ(now_ms(), 1234u);
  install_clock(nullptr);
  EXPECT_GT(now_ms(), uint64_t{1600000000000});
  EXPECT_EQ(method_label("DELETE"), "DELETE");
  EXPECT_EQ(method_label("Get"), "OTHER");
}

}  // namespace
}  // namespace tolvane::data::diagnostics
