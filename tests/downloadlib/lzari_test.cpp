#include "installer/download/lzari.h"

#include "tests/support/test_support.h"

namespace {

TEST(Lzari, RoundTripsAcrossTheRingAndTheRescale) {
  Bytes repetitive;
  for (uint32_t i = 0; i < 3000; ++i) std::ranges::copy(RandomBytes(i % 70, i % 23), std::back_inserter(repetitive));
  for (const Bytes& text : {Bytes{}, Bytes{7}, Bytes(61, 'x'), Bytes(5000, ' '), RandomBytes(4096), RandomBytes(4097),
                            RandomBytes(70000), repetitive}) {
    EXPECT_EQ(LzariCodec::Decode(LzariCodec::Encode(text), text.size()), text) << text.size() << " bytes";
  }
  EXPECT_EQ(LzariCodec::Encode({}), Bytes(4, 0));
  EXPECT_LT(LzariCodec::Encode(repetitive).size(), repetitive.size() / 4);
}

TEST(Lzari, NeverGivesMoreThanAnnouncedOrAllowed) {
  Bytes stream = LzariCodec::Encode(Bytes(61, 'x'));
  EXPECT_FALSE(LzariCodec::Decode(stream, 60));
  EXPECT_FALSE(LzariCodec::Decode(ByteSpan{stream}.first(3), 100));
  stream[0] = 10;  // the match of 60 now runs over the end
  EXPECT_EQ(LzariCodec::Decode(stream, 100), Bytes(10, 'x'));
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const Bytes noise = ByteWriter{}.U32Le(3000).Append(RandomBytes(seed * 9, seed)).Take();
    EXPECT_EQ(LzariCodec::Decode(noise, 3000).value().size(), 3000u);
  }
}

}  // namespace
