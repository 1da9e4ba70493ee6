#include "installer/downloadlib/segments.h"

#include "common/md5_core.h"
#include "installer/downloadlib/speed_window.h"
#include "tests/support/test_support.h"

namespace {

TEST(Segments, LayoutCoversTheFileWithNoMoreSegmentsThanConnections) {
  const struct {
    uint64_t length;
    int connections;
    size_t count;
    uint64_t first_size, last_size;
  } cases[] = {
      {1000000, 5, 5, 204800, 180800},
      {16390, 2, 1, 16390, 16390},
      {3, 5, 1, 3, 3},
      {81920, 10, 10, 8192, 8192},
      {81929, 10, 10, 8192, 8201},
      {0, 1, 1, 0, 0},
      {6ULL << 30, 3, 3, 2ULL << 30, 2ULL << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Segments segments = LayOutSegments(c.length, c.connections);
    ASSERT_EQ(segments.size(), c.count);
    EXPECT_EQ(segments.front().end, c.first_size);
    EXPECT_EQ(segments.back().start, c.length - c.last_size);
    EXPECT_EQ(segments.back().end, c.length);
    EXPECT_FALSE(segments.front().IsComplete());
  }
}

TEST(Segments, ResumeDataGivesBackWhatItCovers) {
  const Segments segments{{0, 10000, 12000, 0}, {10000, 20000, 19990, 1}};
  const Bytes data = BuildResumeData(segments, "tag").value();
  EXPECT_EQ(ParseResumeData(data, 20000, "tag"), (Segments{{0, 10000, 10000}, {10000, 20000, 20000 - 288 - 56}}));
  EXPECT_FALSE(ParseResumeData(data, 20000, "other"));
  EXPECT_FALSE(ParseResumeData(data, 20001, "tag"));
}

TEST(Segments, ResumeTableMustTileTheFile) {
  const auto parse = [](const Segments& segments) {
    ByteWriter out;
    for (const auto& segment : segments) out.U64Le(segment.start).U64Le(segment.end).U64Le(segment.position).U32Le(-1);
    const Md5Digest digest = Md5Core::Of(out.View());
    out.U32Le(segments.size()).U64Le(20000).Zeros(256).Append(digest).U32Le(0x4C5A4659);
    return ParseResumeData(out.View(), 20000, "");
  };
  EXPECT_TRUE(parse({{0, 20000, 100}}));
  EXPECT_FALSE(parse({}));
  EXPECT_FALSE(parse({{0, 30000, 100}}));
  EXPECT_FALSE(parse({{0, 5000, 100}, {9000, 20000, 9000}}));
  EXPECT_FALSE(parse({{0, 5000, 6000}, {5000, 20000, 5000}}));
  EXPECT_FALSE(parse({{0, 20000, 20000}}));
  EXPECT_FALSE(parse(Segments(11, {0, 20000, 0})));
}

TEST(SpeedWindow, ReportsEveryThreeSecondsOverTheLastTen) {
  SpeedWindow window{100};
  EXPECT_FALSE(window.Update(102, 2000));
  EXPECT_EQ(window.Update(103, 1000), 1000);
  EXPECT_FALSE(window.Update(105, 0));
  EXPECT_EQ(window.Update(123, 1800), 100);
}

}  // namespace
