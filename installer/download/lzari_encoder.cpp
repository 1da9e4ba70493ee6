#include <memory>

#include "installer/download/lzari.h"
#include "installer/download/lzari_model.h"

namespace {

using namespace lzari;

class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(ByteWriter& out) : out_(out) {}

  void Character(int character) {
    const int symbol = model_.SymbolOf(character);
    Symbol(model_.Characters(), symbol);
    model_.Update(symbol);
  }

  void Distance(int distance) { Symbol(model_.Positions(), distance); }

  void Finish() {
    ++shifts_;
    Output(interval_.low >= kQ1);
    for (int i = 0; i < 7; ++i) PutBit(false);
  }

 private:
  void Symbol(Cumulative table, int symbol) {
    interval_.Narrow(table, symbol);
    for (;;) {
      if (interval_.high <= kQ2) {
        Output(false);
        interval_.Widen(0);
      } else if (interval_.low >= kQ2) {
        Output(true);
        interval_.Widen(kQ2);
      } else if (interval_.low >= kQ1 && interval_.high <= kQ3) {
        ++shifts_;
        interval_.Widen(kQ1);
      } else {
        return;
      }
    }
  }

  void Output(bool bit) {
    PutBit(bit);
    for (; shifts_ > 0; --shifts_) PutBit(!bit);
  }

  void PutBit(bool bit) {
    byte_ = static_cast<uint8_t>(byte_ << 1 | bit);
    if (++bits_ % 8 == 0) out_.U8(byte_);
  }

  ByteWriter& out_;
  uint8_t byte_ = 0;
  uint32_t bits_ = 0;
  Model model_;
  Interval interval_;
  uint32_t shifts_ = 0;
};

struct Match {
  int length = 0;
  int distance = 0;
};

// The ring, with a binary search tree over its strings for each first byte.
class Dictionary {
 public:
  Dictionary() {
    std::fill_n(ring_.begin(), kRingStart, ' ');
    left_.fill(kNil);
    right_.fill(kNil);
    parent_.fill(kNil);
  }

  uint8_t At(int position) const { return ring_[position]; }

  // The start of the ring is repeated behind its end, so that a comparison never has to wrap.
  void Store(int position, uint8_t byte) {
    ring_[position] = byte;
    if (position < kLongestMatch - 1) ring_[kRingSize + position] = byte;
  }

  // Adds the string at `position` and returns the longest, then nearest, match met on the way down.
  Match Insert(int position) {
    Match best;
    left_[position] = right_[position] = kNil;
    int node = kFirstRoot + ring_[position];
    for (int order = 1;;) {
      int& child = order >= 0 ? right_[node] : left_[node];
      if (child == kNil) {
        child = position;
        parent_[position] = node;
        return best;
      }
      node = child;
      int length = 1;
      while (length < kLongestMatch && (order = ring_[position + length] - ring_[node + length]) == 0) ++length;
      const int distance = InRing(position - node);
      if (length > kThreshold && (length > best.length || (length == best.length && distance < best.distance))) {
        best = {length, distance};
      }
      if (length == kLongestMatch) {
        AdoptChildren(position, node);
        Replace(node, position);
        return best;
      }
    }
  }

  void Delete(int node) {
    if (parent_[node] == kNil) return;
    if (right_[node] == kNil || left_[node] == kNil) {
      Replace(node, right_[node] == kNil ? left_[node] : right_[node]);
      return;
    }
    int heir = left_[node];
    while (right_[heir] != kNil) heir = right_[heir];
    Replace(heir, left_[heir]);
    AdoptChildren(heir, node);
    Replace(node, heir);
  }

 private:
  static constexpr int kNil = kRingSize;
  static constexpr int kFirstRoot = kRingSize + 1;

  void AdoptChildren(int heir, int node) {
    left_[heir] = left_[node];
    right_[heir] = right_[node];
    parent_[left_[heir]] = parent_[right_[heir]] = heir;
  }

  // Hangs `heir` where `node` hung.
  void Replace(int node, int heir) {
    const int parent = std::exchange(parent_[node], kNil);
    (right_[parent] == node ? right_[parent] : left_[parent]) = heir;
    parent_[heir] = parent;
  }

  std::array<uint8_t, kRingSize + kLongestMatch - 1> ring_{};
  std::array<int, kRingSize + 1> left_;
  std::array<int, kFirstRoot + 256> right_;
  std::array<int, kRingSize + 1> parent_;
};

}  // namespace

Bytes LzariCodec::Encode(ByteSpan text) {
  ByteWriter out;
  out.U32Le(static_cast<uint32_t>(text.size()));
  if (text.empty()) return out.Take();

  ArithmeticEncoder encoder{out};
  const auto dictionary = std::make_unique<Dictionary>();
  ByteReader in{text};
  int head = kRingStart;
  int ahead = 0;
  while (ahead < kLongestMatch && in.Remaining() > 0) dictionary->Store(head + ahead++, in.U8());
  for (int back = 1; back <= kLongestMatch; ++back) dictionary->Insert(head - back);
  Match match = dictionary->Insert(head);

  while (ahead > 0) {
    int length = std::min(match.length, ahead);
    if (length <= kThreshold) {
      length = 1;
      encoder.Character(dictionary->At(head));
    } else {
      encoder.Character(kLengthBase + length);
      encoder.Distance(match.distance);
    }
    for (; length > 0; --length) {
      const int oldest = InRing(head + kLongestMatch);
      dictionary->Delete(oldest);
      if (in.Remaining() > 0) {
        dictionary->Store(oldest, in.U8());
      } else {
        --ahead;
      }
      head = InRing(head + 1);
      if (ahead > 0) match = dictionary->Insert(head);
    }
  }
  encoder.Finish();
  return out.Take();
}
