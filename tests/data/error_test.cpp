#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/reader_notes.hpp"

namespace tolvane::data {
namespace {

TEST(DataError, DisplayTexts) {
  EXPECT_EQ(DataError::message("bad header").fmt(), "bad header");
  EXPECT_EQ(DataError::auth("login refused").fmt(), "login refused");
  EXPECT_EQ(DataError::unsupported_file_type(".xyz").fmt(), "unsupported file type: .xyz");
  EXPECT_EQ(DataError::slice_unreadable("band 3").fmt(), "band 3: none of the slice's chunks could be read");
  EXPECT_EQ(DataError::from_io(IoError::with_message(std::errc::io_error, "disk gone")).fmt(), "i/o: disk gone");
  EXPECT_TRUE(DataError::from_io(IoError::from_os(ENOENT)).fmt().starts_with("i/o: "));
}

TEST(DataError, RedactReplacesEveryOccurrenceAndKeepsKind) {
  auto e = DataError::auth("user s3cr3t failed; password s3cr3t rejected").redact("s3cr3t");
  EXPECT_EQ(e.kind, DataError::Kind::Auth);
  EXPECT_EQ(e.text, "user ******** failed; password ******** rejected");
  // Non-overlapping, left to right.
  EXPECT_EQ(DataError::message("aaaa").redact("aa").text, "****************");
  EXPECT_EQ(DataError::message("abc").redact("").text, "abc");
  EXPECT_EQ(DataError::slice_unreadable("x pw y").redact("pw").fmt(),
            "x ******** y: none of the slice's chunks could be read");

  auto io = DataError::from_io(IoError::with_message(std::errc::io_error, "connect pw failed")).redact("pw");
  EXPECT_EQ(io.fmt(), "i/o: connect ******** failed");
  EXPECT_EQ(io.io.code, std::make_error_code(std::errc::io_error));
  auto os = DataError::from_io(IoError::from_os(ENOENT));
  EXPECT_EQ(os.redact("such"), os);  // an OS code cannot hold the secret
}

TEST(ReaderNotes, ZmDropped) {
  const std::string tail = " dropped: Tarnwick keeps x and y only, so exports won't have them";
  EXPECT_EQ(io::zm_dropped_note(std::nullopt), "its Z or M values (heights or measures) were" + tail);
  EXPECT_EQ(io::zm_dropped_note(1), "1 feature had Z or M values (heights or measures), which were" + tail);
  EXPECT_EQ(io::zm_dropped_note(2), "2 features had Z or M values (heights or measures), which were" + tail);

  Dataset ds("d", GeometryKind::Point, {});
  std::vector<std::string> notes;
  ds.note_zm_dropped(0, notes);
  EXPECT_FALSE(ds.zm_dropped);
  EXPECT_TRUE(notes.empty());
  ds.note_zm_dropped(3, notes);
  EXPECT_TRUE(ds.zm_dropped);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("3 features had"));
}

}  // namespace
}  // namespace tolvane::data
