#include "installer/download/lzari_model.h"

#include <utility>

namespace lzari {

Model::Model() {
  for (int symbol = kCharacters; symbol >= 1; --symbol) {
    char_to_sym_[symbol - 1] = symbol;
    sym_to_char_[symbol] = symbol - 1;
    sym_freq_[symbol] = 1;
    sym_cum_[symbol - 1] = sym_cum_[symbol] + 1;
  }
  for (int i = kRingSize; i >= 1; --i) position_cum_[i - 1] = position_cum_[i] + 10000 / (i + 200);
}

void Model::Update(int symbol) {
  if (sym_cum_[0] >= kQ1 - 1) {
    uint32_t total = 0;
    for (int i = kCharacters; i >= 1; --i) {
      sym_cum_[i] = total;
      sym_freq_[i] = (sym_freq_[i] + 1) / 2;
      total += sym_freq_[i];
    }
    sym_cum_[0] = total;
  }

  // Entry 0 has frequency 0 and ends the walk.
  int first = symbol;
  while (sym_freq_[first] == sym_freq_[first - 1]) --first;
  std::swap(char_to_sym_[sym_to_char_[first]], char_to_sym_[sym_to_char_[symbol]]);
  std::swap(sym_to_char_[first], sym_to_char_[symbol]);
  ++sym_freq_[first];
  for (uint32_t& count : std::span{sym_cum_}.first(first)) ++count;
}

}  // namespace lzari
