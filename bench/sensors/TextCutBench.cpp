// The focused-field watcher and the window text reader keep the first characters of texts that
// other applications may make as long as they like. Keeping 2,000 characters of a 50 MB text
// should cost about what it costs of a 50 KB one: each case reports its time per cut as a ratio
// to the same cut of a 50 KB text, timed in alternation with it in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/text.h"

namespace {

constexpr std::size_t kKept = 2000;
constexpr std::size_t kReferenceBytes = 50 << 10;

// Mixed text: ASCII words, accented letters written with combining marks, and emoji.
std::string sampleText(std::size_t bytes) {
  const std::string piece =
      "  Caf\u00e9 e\u0301te\u0301 \U0001F44D\U0001F3FD words and more words\n";
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

template <typename Cut>
void timeAgainstReference(benchmark::State& state, Cut cut) {
  const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
  const std::string reference = sampleText(kReferenceBytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{}, referenceSpent{};
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(cut(text));
    auto middle = Clock::now();
    benchmark::DoNotOptimize(cut(reference));
    referenceSpent += Clock::now() - middle;
    spent += middle - start;
  }
  state.counters["ratio_to_50KB"] =
      static_cast<double>(spent.count()) / static_cast<double>(referenceSpent.count());
}

void BM_FirstGraphemes(benchmark::State& state) {
  timeAgainstReference(state,
                       [](const std::string& t) { return base::text::firstGraphemes(t, kKept); });
}

void BM_FirstGraphemesTrimmed(benchmark::State& state) {
  timeAgainstReference(
      state, [](const std::string& t) { return base::text::firstGraphemesTrimmed(t, kKept); });
}

BENCHMARK(BM_FirstGraphemes)->Arg(50 << 10)->Arg(5 << 20)->Arg(50 << 20);
BENCHMARK(BM_FirstGraphemesTrimmed)->Arg(50 << 10)->Arg(5 << 20)->Arg(50 << 20);

}  // namespace
