// UTF-8 to ANSI conversion of message-sized texts.

#include <benchmark/benchmark.h>

#include <string>

#include "icq/works/text_convert.h"

namespace {

// Appends `piece` `times` times; a count of zero yields an empty string.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

void BM_Utf8ToAnsi_Cyrillic(benchmark::State& state) {
  // "Привет, мир! " repeated: two-byte sequences with ASCII between.
  const std::string text =
      Repeat("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! ",
             static_cast<std::size_t>(state.range(0)));
  // DoNotOptimize keeps each converted result observable, so the conversion is not removed from
  // the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(icq::Utf8ToAnsi(text));
  // Throughput counts input bytes; e.g. Arg(16) makes 16 copies of the piece, and that text size
  // times the iterations is reported.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToAnsi_Cyrillic)->Arg(1)->Arg(16)->Arg(256);

// Pure ASCII text of the same shape, to compare against the two-byte case above.
void BM_Utf8ToAnsi_Ascii(benchmark::State& state) {
  const std::string text = Repeat("Hello, world! ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(icq::Utf8ToAnsi(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToAnsi_Ascii)->Arg(16)->Arg(256);

void BM_RtfToPlain(benchmark::State& state) {
  const std::string text =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}" +
      Repeat("Hello \\u1055?\\u1088?\\u1080?\\par ", static_cast<std::size_t>(state.range(0))) +
      "}";
  for (auto _ : state) benchmark::DoNotOptimize(icq::RtfToPlain(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RtfToPlain)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
