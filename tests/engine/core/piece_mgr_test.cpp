/*
 * Plays the servers and peers of a download against one piece manager, without network or disk and
 * with a clock that the tests move by hand. A connection is registered under an id, asks for a
 * range or a slice and reports what arrived; a verdict on the piece then confirms those bytes or
 * takes them back. Blame for a failed piece sticks to the address, so it outlives the connection.
 * The length must be set before seeds are added or pieces restored, as the size of the bitfield
 * follows from it. The longer tests let slow and spoiling sources compete for one last piece.
 */
#include "engine/core/piece/piece_mgr.h"

#include "engine/core/config/policy.h"
#include "tests/engine/core/piece_hashes.h"
#include "tests/support/test_support.h"

using enum PIECEMGR_STATUS;

// The test framework builds a new fixture for each test, so ids and blame do not carry over.
// Within a test, Reset clears the manager while now_ runs on.
class Pieces : public testing::Test {
 protected:
  static constexpr uint64_t kBlock = kSliceSize;
  // 256 blocks in pieces of two.
  static constexpr uint64_t k4MiB = 4 << 20;

  // The end is exclusive: Blocks(8, 16) covers bytes 131072 to 262143.
  static ByteRange Blocks(uint64_t first, uint64_t end) { return {first * kBlock, end * kBlock}; }

  // A new connection to the server with this address, and what it is given.
  std::optional<ByteRange> Connect(uint32_t cid, uint32_t ip = 1) {
    EXPECT_TRUE(mgr_.InitCid(cid, ip, 80, now_));
    // Empty when there is no work for it yet. The id stays registered, so a test can ask again
    // later through AllocRange.
    return mgr_.AllocRange(cid, now_);
  }
  void AddSeed(uint32_t cid, TransportKind transport = TransportKind::Tcp, int version = 63) {
    // This also sets the spare bits after the last piece, which InitPeerCid must accept.
    const Bytes all(mgr_.Geometry().PieceBitfieldBytes(), 0xFF);
    // The address is derived from the id, so that each seed is a source of its own, apart from the
    // servers with their small addresses.
    EXPECT_TRUE(mgr_.InitPeerCid(cid, 1000 + cid, 8090, all, transport, version, now_));
  }
  PieceStatus Write(uint32_t cid, ByteRange range) {
    const bool open = mgr_.WriteRange(cid, range.begin, range.end, now_);
    // False means that the range is no longer open, which holds for a finished range as well as
    // for a refused write. The status tells the two apart.
    EXPECT_EQ(open, mgr_.Status() == Ok);
    return mgr_.Status();
  }
  PieceStatus Write(uint32_t cid, PieceSlice slice) {
    mgr_.WriteSlice(cid, slice.piece, slice.begin, slice.end, now_);
    return mgr_.Status();
  }
  // Answers the last piece, the only one missing.
  uint32_t RestoreAllButTheLastPiece() {
    const uint32_t count = mgr_.Geometry().piece_count;
    CBitField pieces{mgr_.Geometry().PieceBitfieldBytes()};
    // The bound leaves the highest bit clear. For 4 MiB in pieces of 32 KiB there are 128 pieces,
    // so bits 0 to 126 are set and 127 is returned.
    for (uint32_t piece = 0; piece + 1 < count; ++piece) pieces.SetBit(piece);
    EXPECT_TRUE(mgr_.RestoreBitfield(pieces.Data()));
    return count - 1;
  }
  // The whole of the next range, through a connection that then ends.
  std::optional<ByteRange> Fetch(uint32_t ip) {
    // Ids count up from 101, clear of the small ones that the tests choose, while the address is
    // the caller's. Two fetches from one address are thus two connections of the same source.
    const auto range = Connect(++last_cid_, ip);
    if (range) Write(last_cid_, *range);
    mgr_.CancelCID(last_cid_);
    return range;
  }

  PieceMgr mgr_{1};
  uint32_t now_ = 100000;
  uint32_t last_cid_ = 100;
};

TEST_F(Pieces, OpenRangeGetsItsEndWithTheLength) {
  EXPECT_EQ(Connect(1), (ByteRange{0, kOpenRangeEnd}));
  EXPECT_FALSE(mgr_.SetFileLen(uint64_t{1} << 60));
  ASSERT_TRUE(mgr_.SetFileLen(40000));
  EXPECT_FALSE(mgr_.SetFileLen(40000));
  // The 40000 bytes make three blocks, the last one of 7232 bytes. Half of three rounds down, so
  // the first connection keeps one block and the second gets two.
  EXPECT_EQ(Connect(2), (ByteRange{kBlock, 40000})) << "the second half of the first one's run";
  EXPECT_EQ(Write(2, ByteRange{kBlock, 20000}), Ok);
  EXPECT_EQ(mgr_.Counters().Held(), 0u) << "only whole blocks count";
  EXPECT_EQ(Write(2, ByteRange{20000, 40000}), RangeDone);
  EXPECT_EQ(Write(1, Blocks(0, 2)), RangeDone);
  EXPECT_EQ(mgr_.Counters().Held(), 40000u);
  // Connection 1 runs on into block 1, which connection 2 has delivered already. Those 16384 bytes
  // count as duplicate, and Held stops at the file's length.
  EXPECT_EQ(mgr_.Counters().http.duplicate, kBlock);
  // Holding every byte is not enough; each of the three pieces also needs its verdict.
  EXPECT_FALSE(mgr_.IsComplete());
  for (uint32_t piece : {0, 1, 2}) mgr_.OnPieceVerified(piece);
  EXPECT_TRUE(mgr_.IsComplete());
}

TEST_F(Pieces, ServersSplitTheLongestRunAndTakeOverAbandonedOnes) {
  mgr_.SetFileLen(16 * kBlock);
  EXPECT_EQ(Connect(1), Blocks(0, 16));
  EXPECT_EQ(Connect(2), Blocks(8, 16));
  EXPECT_EQ(Connect(3), Blocks(4, 8)) << "the first of two equal runs";
  EXPECT_EQ(Write(2, Blocks(8, 10)), Ok);
  mgr_.CancelCID(2);
  // Blocks 8 and 9 were delivered before the connection ended, so the abandoned run begins at 10.
  // It goes out before a run in use is split again.
  EXPECT_EQ(Connect(4), Blocks(10, 16));
  EXPECT_FALSE(mgr_.AllocRange(4, now_));
  EXPECT_EQ(mgr_.Status(), WrongCidState);
  // A server's bytes must continue exactly at the write position, here block 10.
  EXPECT_EQ(Write(4, Blocks(11, 12)), BadPosition);
  EXPECT_EQ(Write(4, Blocks(10, 11)), WrongCidState) << "a failure ends the range";
  EXPECT_EQ(Write(9, Blocks(0, 1)), UnknownCid);
}

TEST_F(Pieces, ARunThatEndsWithinASecondIsNotSplit) {
  mgr_.SetFileLen(100 * kBlock);
  Connect(1);
  Write(1, Blocks(0, 80));
  now_ += 2000;
  // Connection 1 received 80 blocks in 2 s, so the 20 left take it another half second. Instead of
  // a half of them, the newcomer gets the single block after the one due next.
  EXPECT_EQ(Connect(2), Blocks(81, 82));
}

TEST_F(Pieces, TheLastBlockGetsFurtherSourcesOnlyAfterAWhile) {
  mgr_.SetFileLen(100);
  Connect(1);
  // The waits add up, as each one starts at the grant before it: the further sources join 200, 400
  // and 900 ms after the first one got the block.
  for (const auto& [cid, wait] : {std::pair{2, 200}, {3, 200}, {4, 500}}) {
    now_ += wait - 1;
    // One millisecond early there is nothing yet. The same id then asks again at the exact tick.
    EXPECT_EQ(Connect(cid), std::nullopt);
    EXPECT_EQ(mgr_.Status(), NothingLeft);
    EXPECT_EQ(mgr_.AllocRange(cid, ++now_), (ByteRange{0, 100}));
  }
}

TEST_F(Pieces, PeersWorkDownFromTheEndAndLeaveAServerItsFirstBlock) {
  mgr_.SetFileLen(4 * kBlock - 10);
  Connect(1);
  Write(1, Blocks(0, 1));
  ASSERT_TRUE(mgr_.InitPeerCid(2, 2, 2, {}, TransportKind::Tcp, 63, now_));
  // Pieces are one block long here, so the four of them fit in one byte and a bitfield of two is
  // refused.
  EXPECT_FALSE(mgr_.SetPeerBitfield(2, FromHex("FF FF")));
  EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
  // Piece 99 does not exist and must be ignored.
  for (uint32_t piece : {1, 2, 99}) mgr_.SetPeerHave(2, piece);
  EXPECT_EQ(mgr_.AllocSlice(2, now_), (PieceSlice{2, 0, 16384}));
  // Piece 1 is missing and the peer has it, but the server's write position stands at its start.
  EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
  AddSeed(3);
  EXPECT_EQ(mgr_.GetReadySeeds(), std::vector<uint32_t>{3});
  now_ += 200;
  EXPECT_EQ(mgr_.AllocSlice(3, now_), (PieceSlice{3, 0, 16374})) << "a seed also takes what others are fetching";
  EXPECT_EQ(mgr_.AllocSlice(3, now_), (PieceSlice{1, 0, 16384}));
}

TEST_F(Pieces, APeerThatLeftOwnsNothing) {
  mgr_.SetFileLen(k4MiB);
  AddSeed(1);
  // A seed starts with the last block of the last piece: 4 MiB end with piece 127, whose second
  // block begins at 16384.
  ASSERT_EQ(mgr_.AllocSlice(1, now_), (PieceSlice{127, 16384, 32768}));
  mgr_.CancelCID(1);
  ASSERT_TRUE(mgr_.InitPeerCid(2, 2, 2, {}, TransportKind::Tcp, 63, now_));
  mgr_.SetPeerHave(2, 127);
  // The clock has not moved since the first request, so the block is free at once and not shared
  // after a wait.
  EXPECT_EQ(mgr_.AllocSlice(2, now_), (PieceSlice{127, 16384, 32768})) << "the block that the first peer was asked for";
}

TEST_F(Pieces, ASliceCountsWholeAndOnlyWhenItWasRequested) {
  mgr_.SetFileLen(k4MiB);
  AddSeed(1, TransportKind::Utp);
  ASSERT_EQ(mgr_.AllocSlice(1, now_), (PieceSlice{127, 16384, 32768}));
  // Beside the neighbouring block, these miss the request by a byte at either end or end before
  // they begin. The last two aim at the same bytes by another name: offset 49152 in piece 126 is
  // 16384 in piece 127, and 0x20000 pieces of 32 KiB are 4 GiB, which would vanish in 32-bit
  // arithmetic.
  const PieceSlice strays[] = {{127, 0, 16384}, {127, 16385, 32768}, {127, 16384, 32769},
                               {127, 16384, 0}, {126, 49152, 65536}, {0x20000 + 127, 16384, 32768}};
  for (const PieceSlice& stray : strays) {
    EXPECT_FALSE(mgr_.IsRequested(1, stray.piece, stray.begin, stray.end));
    EXPECT_EQ(Write(1, stray), BadPosition);
  }
  // A stray slice leaves the request standing, unlike a server's range, which ends with its first
  // bad write. The start of the requested slice alone is also accepted.
  EXPECT_TRUE(mgr_.IsRequested(1, 127, 16384, 20000));
  EXPECT_EQ(Write(1, PieceSlice{127, 16384, 20000}), Ok);
  EXPECT_EQ(Write(1, PieceSlice{127, 20000, 32768}), RangeDone);
  EXPECT_EQ(mgr_.Counters().Held(), kBlock);
  EXPECT_EQ(mgr_.Counters().utp.received, kBlock);
  EXPECT_FALSE(mgr_.IsRequested(1, 127, 16384, 32768));
}

TEST_F(Pieces, AProvenPeerGetsFiveRequestsAtOnce) {
  // The policy is shared by the whole process, so the test sets the one it relies on.
  ActivePolicy.Assign(DefaultPolicy());
  mgr_.SetFileLen(k4MiB);
  // Completes the given number of slices and then counts how many requests fit before CanRequest
  // says no. Those stay unanswered, since an answer would make room again.
  const auto window_after = [&](uint32_t cid, int slices) {
    while (slices-- > 0) Write(cid, mgr_.AllocSlice(cid, now_).value());
    int window = 0;
    for (; mgr_.FindRecord(cid)->CanRequest(); ++window) mgr_.AllocSlice(cid, now_).value();
    return window;
  };
  AddSeed(1);
  AddSeed(2, TransportKind::Tcp, 1);
  AddSeed(3, TransportKind::Utp, 59);
  AddSeed(4, TransportKind::Utp, 60);
  EXPECT_EQ(window_after(1, 5), 1);
  // Five blocks were not enough for seed 1, while six are for this one. The old version does not
  // matter over TCP; over uTP the larger window needs version 60, as the next two show.
  EXPECT_EQ(window_after(2, 6), 5);
  EXPECT_EQ(window_after(3, 6), 1);
  EXPECT_EQ(window_after(4, 6), 5);
}

TEST_F(Pieces, RestoredPiecesCountAtTheirTrueLength) {
  mgr_.SetFileLen(40000);
  EXPECT_FALSE(mgr_.RestoreBitfield(FromHex("FF FF")));
  // The first piece is the highest bit: BF is 10111111, so pieces 0 and 2 are there and 1 is
  // missing. The five spare bits must not count.
  ASSERT_TRUE(mgr_.RestoreBitfield(FromHex("BF")));
  EXPECT_EQ(mgr_.Counters().restored, 16384u + 7232);
  EXPECT_EQ(mgr_.Bitfield().Count(), 2u);
  EXPECT_TRUE(mgr_.Holds(2, 7000, 232));
  // The last piece has 7232 bytes, and 7000 + 233 is one more.
  EXPECT_FALSE(mgr_.Holds(2, 7000, 233));
  // In 32 bits this offset plus length would wrap to 1 and seem to lie within the piece.
  EXPECT_FALSE(mgr_.Holds(0, 0xFFFFFFFF, 2));
  EXPECT_FALSE(mgr_.Holds(1, 0, 1));
  EXPECT_EQ(Connect(1), Blocks(1, 2));
  EXPECT_EQ(mgr_.WantedLength(1, kBlock, 20000), kBlock) << "the server must not overwrite the restored piece";
  mgr_.OnPieceFailed(2);
  // The failure takes back the 7232 restored bytes and leaves piece 0.
  EXPECT_EQ(mgr_.Counters().Held(), kBlock);
  EXPECT_EQ(mgr_.Counters().Download(), 0u);
}

TEST_F(Pieces, AFailedPieceBarsASourceOnlyFromWhatItDelivered) {
  mgr_.SetFileLen(k4MiB);
  Connect(1, 1);
  Write(1, Blocks(0, 1));
  mgr_.CancelCID(1);
  // Piece 0 is now a mix, with block 0 from address 1 and block 1 from address 2.
  EXPECT_EQ(Fetch(2), Blocks(1, 256));
  EXPECT_TRUE(mgr_.OnPieceFailed(0));
  // The piece holds nothing any more, so a repeated verdict must not take the two blocks back
  // again.
  EXPECT_FALSE(mgr_.OnPieceFailed(0));
  EXPECT_EQ(mgr_.Counters().error, 2 * kBlock);
  // Address 1 is barred from block 0, which it delivered, but may fetch block 1. After that only
  // block 0 is missing, and its next connection is shut out.
  EXPECT_EQ(Fetch(1), Blocks(1, 2));
  EXPECT_EQ(Connect(2, 1), std::nullopt);
  EXPECT_TRUE(mgr_.IsShutOut(2));
  EXPECT_TRUE(mgr_.OnPieceFailed(0)) << "a second failure is noticed";
  EXPECT_EQ(mgr_.Counters().error, 3 * kBlock) << "only counted blocks are taken back";
  EXPECT_EQ(mgr_.Counters().Held(), k4MiB - 2 * kBlock);
}

TEST_F(Pieces, TheRestOfABlockIsRefusedAfterItsPieceFailed) {
  mgr_.SetFileLen(k4MiB);
  Connect(1);
  EXPECT_EQ(Write(1, ByteRange{0, kBlock + 5}), Ok);
  AddSeed(2);
  ASSERT_EQ(mgr_.AllocSlice(2, now_), (PieceSlice{127, 16384, 32768}));
  AddSeed(3);
  ASSERT_EQ(mgr_.AllocSlice(3, now_), (PieceSlice{127, 0, 16384}));
  // Seed 2 has delivered part of its block when the piece fails, seed 3 nothing of its own. That
  // decides which of the two requests survives.
  EXPECT_EQ(Write(2, PieceSlice{127, 16384, 20000}), Ok);
  mgr_.OnPieceFailed(0);
  mgr_.OnPieceFailed(127);
  // Else the disk would add them to the start of the block that another source fetches anew.
  EXPECT_EQ(mgr_.WantedLength(1, kBlock + 5, 100), 0u);
  EXPECT_FALSE(mgr_.IsRequested(2, 127, 20000, 32768));
  EXPECT_TRUE(mgr_.FindRecord(2)->CanRequest()) << "its request is void, and its window has room again";
  EXPECT_TRUE(mgr_.IsRequested(3, 127, 0, 16384)) << "a request that had no bytes yet stands";
  EXPECT_FALSE(mgr_.TakeRefetch(0, 5));
  EXPECT_TRUE(mgr_.TakeRefetch(0, 0));
  // The connection breaks in at byte 5 of block 1, whose first bytes are gone, so the rest is
  // useless.
  EXPECT_EQ(Write(1, ByteRange{kBlock + 5, 2 * kBlock}), MidBlockRefetch);
}

TEST_F(Pieces, AnOnlySourceGetsThreeMoreTries) {
  mgr_.SetFileLen(100);
  // The passes make four fetches, the first one and three more. The piece is given up after the
  // fourth failure, not before it.
  for (int failures = 0; failures <= 3; ++failures) {
    EXPECT_FALSE(mgr_.IsHopeless(0, now_));
    ASSERT_EQ(Fetch(1), (ByteRange{0, 100}));
    mgr_.OnPieceFailed(0);
  }
  EXPECT_TRUE(mgr_.IsHopeless(0, now_));
}

TEST_F(Pieces, ABarredSourceWaitsForAnotherOnlyWhileThatShowsLife) {
  mgr_.SetFileLen(100);
  // This second source does nothing but exist. Its registration counts as a sign of life, and the
  // barred one has to wait until that is kPatienceMs old.
  mgr_.InitCid(1, 2, 80, now_);
  Fetch(1);
  mgr_.OnPieceFailed(0);
  EXPECT_EQ(Fetch(1), std::nullopt);
  now_ += HostRecord::kPatienceMs;
  EXPECT_EQ(Fetch(1), (ByteRange{0, 100}));
}

TEST_F(Pieces, ASlowSourceHoldsAContestedPieceOnlyForAWhile) {
  mgr_.SetFileLen(k4MiB);
  Bytes all_but_last(mgr_.Geometry().PieceBitfieldBytes(), 0xFF);
  // Clears the lowest bit of the last byte, which is piece 127.
  all_but_last.back() = 0xFE;
  mgr_.RestoreBitfield(all_but_last);
  AddSeed(1);
  for (int blocks = 2; blocks > 0; --blocks) Write(1, mgr_.AllocSlice(1, now_).value());
  mgr_.OnPieceFailed(127);
  ASSERT_EQ(mgr_.AllocSlice(1, ++now_), (PieceSlice{127, 16384, 32768})) << "its turn, as it is the only source";
  const uint32_t turn_tick = now_;
  AddSeed(2);
  EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
  now_ = turn_tick + 12000;
  Write(1, PieceSlice{127, 16384, 32768});
  ASSERT_EQ(mgr_.AllocSlice(1, now_), (PieceSlice{127, 0, 16384}));
  // The time runs from the start of the turn. The block delivered at 12000 does not extend it.
  now_ = turn_tick + HostRecord::kPatienceMs - 1;
  EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
  EXPECT_EQ(mgr_.AllocSlice(2, ++now_), (PieceSlice{127, 0, 16384})) << "though the first one still delivers";
}

TEST_F(Pieces, ASlowSourceIsCutForTimeOnlyOnceAPiece) {
  // Pieces of 32, 128 and 512 KiB, and how long a first turn on one lasts: the time it takes at 8 KiB/s, at least 15 s.
  const std::pair<uint64_t, uint32_t> cases[] = {{k4MiB, 15000}, {64 << 20, 16000}, {uint64_t{1} << 30, 64000}};
  for (const auto& [length, turn_ms] : cases) {
    SCOPED_TRACE(length);
    // The manager forgets its sources here, so the same ids can be used in the next case.
    mgr_.Reset();
    mgr_.SetFileLen(length);
    const uint32_t piece = RestoreAllButTheLastPiece();
    AddSeed(1);  // honest, and slower than the bound
    AddSeed(2);  // spoils the piece whenever it fetches it alone
    const auto fetch_all = [&](uint32_t cid) {
      while (const auto slice = mgr_.AllocSlice(cid, now_)) Write(cid, *slice);
    };
    // Alone, each source answers a request 12 s after it was made, and so always shows life.
    std::optional<PieceSlice> asked;
    const auto trickle_until = [&](uint32_t end) {
      // A step is taken only if all 12 s fit before the end, and the clock then jumps there. For
      // an end 14999 ms away that is one block at 12000. The open request stays in asked for the
      // next call.
      for (; now_ + 12000 <= end && asked; asked = mgr_.AllocSlice(1, now_)) {
        now_ += 12000;
        Write(1, *asked);
      }
      now_ = end;
    };
    // Each spoils it once, so that both are barred from all of it and the piece is contested.
    for (uint32_t cid : {1, 2}) {
      fetch_all(cid);
      mgr_.OnPieceFailed(piece);
    }
    asked = mgr_.AllocSlice(1, ++now_);
    ASSERT_TRUE(asked) << "the first turn, as the first to ask";
    uint32_t turn_tick = now_;
    trickle_until(turn_tick + turn_ms - 1);
    EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
    const auto taken_over = mgr_.AllocSlice(2, ++now_);
    ASSERT_TRUE(taken_over) << "its time is up, though it still delivers";
    Write(2, *taken_over);
    fetch_all(2);
    mgr_.OnPieceFailed(piece);  // the mix of both, which blames nobody
    EXPECT_EQ(mgr_.AllocSlice(1, now_), std::nullopt) << "the cut costs it precedence";
    fetch_all(2);
    mgr_.OnPieceFailed(piece);

    asked = mgr_.AllocSlice(1, ++now_);
    ASSERT_TRUE(asked);
    turn_tick = now_;
    trickle_until(turn_tick + turn_ms);
    EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt) << "a source is cut for time once only";
    // Long enough for the slow source to finish: the largest piece has 32 blocks, which take 384 s
    // at 12 s each, and eight turns are 512 s. After that nothing is missing.
    trickle_until(turn_tick + turn_ms * 8);
    EXPECT_FALSE(mgr_.IsHopeless(piece, now_));
    EXPECT_EQ(mgr_.AllocSlice(2, now_), std::nullopt);
    mgr_.OnPieceVerified(piece);
    EXPECT_TRUE(mgr_.IsComplete());
  }
}

TEST_F(Pieces, ACutForTimeDoesNotCountTowardsGivingAPieceUp) {
  // An honest source that is cut once and later falls silent twice has wasted three turns, yet spoiled only two.
  mgr_.SetFileLen(k4MiB);
  const uint32_t piece = RestoreAllButTheLastPiece();
  AddSeed(1);  // honest
  AddSeed(2);  // spoils the piece whenever it fetches it alone
  const auto fetch_all = [&](uint32_t cid) {
    while (const auto slice = mgr_.AllocSlice(cid, now_)) Write(cid, *slice);
  };
  for (uint32_t cid : {1, 2}) {
    fetch_all(cid);
    mgr_.OnPieceFailed(piece);
  }
  // The first turn, held by a trickle until its time is up.
  auto asked = mgr_.AllocSlice(1, ++now_);
  ASSERT_TRUE(asked);
  now_ += 12000;
  Write(1, *asked);
  // Brings the clock to exactly kPatienceMs after the turn began, so that seed 2 may take over.
  now_ += HostRecord::kPatienceMs - 12000;
  fetch_all(2);
  mgr_.OnPieceFailed(piece);  // the mix of both, which blames nobody
  for (int silence = 0; silence < 3; ++silence) {
    SCOPED_TRACE(silence);
    fetch_all(2);
    mgr_.OnPieceFailed(piece);
    // Seed 2 spoils the piece three times, but seed 1 gets a turn and wastes it in silence only in
    // the first two passes. Its next request opens its fourth turn.
    if (silence == 2) break;
    ASSERT_TRUE(mgr_.AllocSlice(1, ++now_)) << "its turn";
    now_ += HostRecord::kPatienceMs;
  }
  asked = mgr_.AllocSlice(1, ++now_);
  ASSERT_TRUE(asked) << "its turn once more";
  Write(1, *asked);
  EXPECT_FALSE(mgr_.IsHopeless(piece, now_));
  fetch_all(1);
  mgr_.OnPieceVerified(piece);
  EXPECT_TRUE(mgr_.IsComplete());
}

TEST_F(Pieces, ASourceCutOnceGivesWayToAFresherOneThatWaits) {
  // The last piece of 512 KiB, whose first turn lasts 64 s. The slow source shows life all the time: an origin with a
  // few bytes a second, or a peer that answers a request every 14 s and so would need 448 s for the piece alone. An
  // origin a little slower than the first turn's pace needs 85 s, and its second turn lasts long enough for that. Fresh
  // spoilers that cut the slow one in turn before the fresh seed comes must not make it wait longer.
  struct Case {
    bool origin;
    uint32_t bytes;
    uint32_t every_ms;
    bool finishes = false;
    uint32_t spoilers = 0;
  };
  constexpr uint32_t kTurnMs = 64000;
  constexpr uint32_t kSlowPeer = 1;
  constexpr uint32_t kSpoiler = 2;
  constexpr uint32_t kFresh = 3;
  const Case cases[] = {
      {true, 200, 1000}, {false, kBlock, 14000}, {true, 6144, 1000, true}, {true, 200, 1000, false, 3}};
  for (const Case& slow : cases) {
    SCOPED_TRACE(Format("%s, %u bytes every %u ms, %u fresh spoilers", slow.origin ? "origin" : "peer", slow.bytes,
                        slow.every_ms, slow.spoilers));
    mgr_.Reset();
    mgr_.SetFileLen(uint64_t{1} << 30);
    const uint32_t piece = RestoreAllButTheLastPiece();
    const auto fetch_all = [&](uint32_t cid) {
      while (const auto slice = mgr_.AllocSlice(cid, now_)) Write(cid, *slice);
    };
    // The slow source is the origin's one connection, or a peer with a window of one request. Both answer true when
    // they were given work.
    uint32_t origin_cid = 0;
    std::optional<PieceSlice> asked;
    uint32_t due = now_;
    const auto ask = [&] {
      if (slow.origin) {
        if (origin_cid) mgr_.CancelCID(origin_cid);
        const auto range = Connect(origin_cid = ++last_cid_);
        // The exchange leaves 0 behind, so that the next trickle sees no connection and asks anew.
        if (!range) mgr_.CancelCID(std::exchange(origin_cid, 0));
        return range.has_value();
      }
      asked = mgr_.AllocSlice(kSlowPeer, now_);
      return asked.has_value();
    };
    // Delivers one portion when it is due. True only when new work was given in this very call, so
    // a range that merely goes on gives false.
    const auto trickle = [&] {
      // Tells in wrapping arithmetic that due is still ahead: one second early, the difference is
      // 4294966296, far above half the range.
      if (now_ - due > UINT32_MAX / 2) return false;
      due = now_ + slow.every_ms;
      if (!slow.origin) {
        // The request may have become void when the piece failed, and its bytes must then not be
        // reported.
        if (asked && mgr_.IsRequested(kSlowPeer, asked->piece, asked->begin, asked->end)) Write(kSlowPeer, *asked);
        return ask();
      }
      const PartRecord* record = origin_cid ? mgr_.FindRecord(origin_cid) : nullptr;
      const uint64_t begin = record && record->IsBusy() ? record->ranges.front().write_position : 0;
      const uint64_t end = std::min<uint64_t>(begin + slow.bytes, mgr_.FileLen());
      // Asks for new work if there is no busy connection, or if this write ended the range.
      return (!record || !record->IsBusy() || !mgr_.WriteRange(origin_cid, begin, end, now_)) && ask();
    };
    int spoiler_turns = 0;
    const auto spoiler_asks = [&] {
      const auto slice = mgr_.AllocSlice(kSpoiler, now_);
      if (!slice) return;
      ++spoiler_turns;
      Write(kSpoiler, *slice);
      fetch_all(kSpoiler);
      mgr_.OnPieceFailed(piece);
    };

    // Each spoils it once alone, so that the piece is contested.
    if (slow.origin) {
      // Fetch uses address 1, as Connect does by default, so the later connections of the origin
      // carry this blame.
      while (Fetch(1)) {
      }
    } else {
      AddSeed(kSlowPeer, TransportKind::Utp, 59);
      fetch_all(kSlowPeer);
    }
    mgr_.OnPieceFailed(piece);
    AddSeed(kSpoiler);
    fetch_all(kSpoiler);
    mgr_.OnPieceFailed(piece);

    // The slow one's first turn is cut for time. The spoiler then refills the piece whenever it may, once a second,
    // until its refills have cost it as much precedence as the cut cost the slow one.
    ++now_;
    ASSERT_TRUE(trickle()) << "the first turn, as the first to ask";
    const uint32_t first_turn = now_;
    // A peer is given new work after each block of its first turn too, so the result of trickle
    // alone proves nothing. Once the spoiler has had a turn, it means that the slow one is back.
    while (!(trickle() && spoiler_turns > 0)) {
      ASSERT_LT(now_ - first_turn, 2 * kTurnMs) << "the slow one never got its second turn";
      now_ += 1000;
      spoiler_asks();
    }
    // Rules out that the spoiler got in before the first turn's 64 s were over.
    ASSERT_GE(now_ - first_turn, kTurnMs);

    // Each fresh spoiler asks every second until it cuts the slow one's turn, and then fails its own.
    for (uint32_t spoiler = kFresh + 1; spoiler <= kFresh + slow.spoilers; ++spoiler) {
      AddSeed(spoiler);
      const uint32_t held = now_;
      std::optional<PieceSlice> slice;
      while (!(slice = mgr_.AllocSlice(spoiler, now_))) {
        ASSERT_LT(now_ - held, 2 * kTurnMs) << "fresh spoiler " << spoiler - kFresh << " still waits";
        now_ += 1000;
        trickle();
      }
      Write(spoiler, *slice);
      fetch_all(spoiler);
      mgr_.OnPieceFailed(piece);
      // The next spoiler may start only when the slow source holds the piece again, or there would
      // be no turn to cut.
      for (const uint32_t spoiled = now_; !trickle(); now_ += 1000) {
        ASSERT_LT(now_ - spoiled, 2 * kTurnMs) << "the slow one never had its turn back";
      }
    }

    // Its next turn, beside a fresh fast seed that asks every second.
    const uint32_t second_turn = now_;
    AddSeed(kFresh);
    std::optional<PieceSlice> taken;
    // The finishing origin needs about 85 s of these 128 s. Once it is done, the fresh seed finds
    // nothing to take, and the loop runs to its limit.
    while (!(taken = mgr_.AllocSlice(kFresh, now_)) && now_ - second_turn < 2 * kTurnMs) {
      now_ += 1000;
      trickle();
    }
    if (slow.finishes) {
      EXPECT_FALSE(taken) << "the fresh seed cut a turn that was to end in time, after " << (now_ - second_turn) / 1000
                          << " s";
      EXPECT_EQ(mgr_.Counters().Held(), mgr_.FileLen()) << "the slow one did not finish its turn";
      continue;
    }
    EXPECT_TRUE(taken) << "the fresh seed still waits after " << (now_ - second_turn) / 1000 << " s";
    if (!taken) continue;
    EXPECT_EQ(taken->piece, piece);
    Write(kFresh, *taken);
    fetch_all(kFresh);
    mgr_.OnPieceVerified(piece);
    EXPECT_TRUE(mgr_.IsComplete());
  }
}

TEST_F(Pieces, OnlyATrustedTorrentOfAnotherLengthLocks) {
  const Bytes content = RandomBytes(40000);
  const Bytes torrent = TorrentOf(content);
  const std::wstring id = FileIdOf(content);
  mgr_.SetFileLen(39999);
  // A peer's torrent that contradicts the length is just refused, and downloading goes on. The
  // same torrent with the default origin stops the manager.
  EXPECT_FALSE(mgr_.LoadTorrentFromMemory(torrent, id, TorrentOrigin::Peer));
  EXPECT_TRUE(Connect(1));
  EXPECT_FALSE(mgr_.LoadTorrentFromMemory(torrent, id));
  EXPECT_FALSE(mgr_.AllocRange(1));
  EXPECT_EQ(mgr_.Status(), Locked);

  mgr_.Reset();
  CTorrent parsed;
  ASSERT_TRUE(parsed.LoadTorrent(torrent));
  const Bytes wrong_checksum = TorrentOf(content, Format("8:checksumi%ue", parsed.ComputeChecksum() + 1));
  EXPECT_FALSE(mgr_.LoadTorrentFromMemory(wrong_checksum, id, TorrentOrigin::Peer));
  EXPECT_EQ(mgr_.Status(), InvalidTorrent);
  // A refused torrent must not leave its length behind.
  EXPECT_EQ(mgr_.FileLen(), 0u);
  EXPECT_TRUE(mgr_.LoadTorrentFromMemory(torrent, id, TorrentOrigin::Peer)) << "a torrent without checksum";
  EXPECT_EQ(mgr_.FileLen(), 40000u);

  mgr_.Reset();
  // The status gives the reason, which the return value alone would hide. The failing loads come
  // first, as a loaded torrent makes a further load end with TorrentLoadedAlready.
  const auto load = [&](const wchar_t* name, std::wstring_view file_id) {
    mgr_.LoadTorrentFromFile(TestPath(name), file_id);
    return mgr_.Status();
  };
  WriteTestFile(TestPath(L"good"), torrent);
  WriteTestFile(TestPath(L"large"), Bytes(204800));
  EXPECT_EQ(load(L"missing", id), CannotOpenTorrent);
  EXPECT_EQ(load(L"large", id), InvalidTorrent);
  EXPECT_EQ(load(L"good", std::wstring(40, L'0')), InvalidTorrent);
  EXPECT_EQ(load(L"good", id), Ok);
  EXPECT_EQ(mgr_.FileLen(), 40000u);
  EXPECT_EQ(load(L"good", id), TorrentLoadedAlready);
}
