// Cleaning of streamed host content. The host resends the whole text with every chunk, so a
// long answer is cleaned many times; texts full of opening control tags that never close (or
// close only at the very end) are the worst case for a backtracking matcher and must stay
// linear here.
#include <benchmark/benchmark.h>

#include <string>

#include "island/ContentCleaner.h"

namespace {

// `n` bytes of prose with an unclosed control tag every ~40 bytes and no closing tag.
std::string unclosedTags(std::size_t n) {
  std::string text;
  for (int i = 0; text.size() < n; ++i)
    text += "some words <nerolet-step-" + std::to_string(i) + " a=\"b\"> ";
  return text;
}

// Opening tags without '>' at all: every one of them reaches to the end of the text.
std::string unfinishedTags(std::size_t n) {
  std::string text;
  while (text.size() < n) text += "words <nerolet-x ";
  return text;
}

// Ordinary streamed output: complete blocks between paragraphs.
std::string completeBlocks(std::size_t n) {
  std::string text;
  while (text.size() < n)
    text += "A paragraph of answer text.\n<nerolet-plan>step</nerolet-plan>\n";
  return text;
}

template <std::string (*Make)(std::size_t)>
void BM_Clean(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(island::cleanContent(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_TEMPLATE(BM_Clean, unclosedTags)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->Complexity();
BENCHMARK_TEMPLATE(BM_Clean, unfinishedTags)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->Complexity();
BENCHMARK_TEMPLATE(BM_Clean, completeBlocks)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->Complexity();

}  // namespace
