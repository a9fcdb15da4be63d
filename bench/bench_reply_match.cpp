// The reply rules' match modes: a 1000-row table of patterns answered in
// regex mode against the same table in exact mode, and hostile patterns
// against a 64 KiB message.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/reply_match.h"
#include "app/reply_rules.h"

namespace {

// Commands that read the same as plain text and as patterns, so both
// modes answer the same rows.
app::ReplyTable LiteralTable() {
  app::ReplyTable table;
  for (int row = 0; row < 1000; ++row) {
    table.SetCell(0, row, "command " + std::to_string(row));
    table.SetCell(1, row, "reply " + std::to_string(row));
  }
  return table;
}

// Patterns as people write them: alternations, classes, case flags.
app::ReplyTable PatternTable() {
  app::ReplyTable table;
  for (int row = 0; row < 1000; ++row) {
    const std::string n = std::to_string(row);
    table.SetCell(0, row, "(?i)(hi|hello|hey),? (bot|parrot) " + n + "[!.]*");
    table.SetCell(1, row, "reply " + n);
  }
  return table;
}

std::vector<std::string> Messages(const char* format_prefix) {
  std::vector<std::string> msgs;
  for (int i = 0; i < 64; ++i)
    msgs.push_back(format_prefix + std::to_string((i * 389) % 1200));  // some match no row
  return msgs;
}

void RunReplies(benchmark::State& state, const app::ReplyTable& table, app::MatchMode mode,
                const std::vector<std::string>& msgs) {
  app::ReplyMatcher matcher(mode);
  matcher.Rebuild(table);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::ReplyFor(table, msgs[i], &matcher));
    i = (i + 1) % msgs.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_Table1000_Exact(benchmark::State& state) {
  RunReplies(state, LiteralTable(), app::MatchMode::kExact, Messages("command "));
}
BENCHMARK(BM_Table1000_Exact);

void BM_Table1000_Regex_Literals(benchmark::State& state) {
  RunReplies(state, LiteralTable(), app::MatchMode::kRegex, Messages("command "));
}
BENCHMARK(BM_Table1000_Regex_Literals);

void BM_Table1000_Regex_Patterns(benchmark::State& state) {
  RunReplies(state, PatternTable(), app::MatchMode::kRegex, Messages("Hello, Bot "));
}
BENCHMARK(BM_Table1000_Regex_Patterns);

void BM_Table1000_NoCase(benchmark::State& state) {
  RunReplies(state, LiteralTable(), app::MatchMode::kNoCase, Messages("COMMAND "));
}
BENCHMARK(BM_Table1000_NoCase);

void BM_Table1000_Word(benchmark::State& state) {
  RunReplies(state, LiteralTable(), app::MatchMode::kWord, Messages("please, command "));
}
BENCHMARK(BM_Table1000_Word);

// What an edit of one cell costs in the window: the whole matcher again.
void BM_Rebuild1000_Regex(benchmark::State& state) {
  const app::ReplyTable table = PatternTable();
  app::ReplyMatcher matcher(app::MatchMode::kRegex);
  for (auto _ : state) benchmark::DoNotOptimize(matcher.Rebuild(table));
}
BENCHMARK(BM_Rebuild1000_Regex)->Unit(benchmark::kMillisecond);

// Patterns that take exponential time in a backtracking engine, against
// 64 KiB of "a" that none of them matches, in a full table.
void BM_Hostile64KiB(benchmark::State& state) {
  app::ReplyTable table = PatternTable();
  table.SetCell(0, 1000, "(a+)+$");
  table.SetCell(0, 999, "(a|a)*b");
  table.SetCell(0, 998, "(a|aa)*c");
  table.SetCell(0, 997, "(.*a){20}x");
  const std::vector<std::string> msgs = {std::string(64 * 1024, 'a') + "!"};
  RunReplies(state, table, app::MatchMode::kRegex, msgs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msgs[0].size()));
}
BENCHMARK(BM_Hostile64KiB)->Unit(benchmark::kMillisecond);

// Linear is not cheap when a pattern's automaton has very many states:
// RE2 builds them as it reads, and a new message needs new ones. Ten such
// rows among the ordinary ones, and a fresh 8000 bytes of random a/b per
// message (about the longest message the wire carries).
void BM_ManyStates8000(benchmark::State& state) {
  app::ReplyTable table = PatternTable();
  for (int row = 0; row < 10; ++row)
    table.SetCell(0, row, "[ab]*a[ab]{" + std::to_string(10 + row) + "}");
  app::ReplyMatcher matcher(app::MatchMode::kRegex);
  matcher.Rebuild(table);
  std::uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::string msg;
    for (int i = 0; i < 8000; ++i) {
      seed = seed * 1103515245u + 12345u;
      msg += (seed >> 16) & 1 ? 'a' : 'b';
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(app::ReplyFor(table, msg, &matcher));
  }
}
BENCHMARK(BM_ManyStates8000)->Unit(benchmark::kMillisecond);

// The same message in exact mode, for scale.
void BM_Exact64KiB(benchmark::State& state) {
  const std::vector<std::string> msgs = {std::string(64 * 1024, 'a') + "!"};
  RunReplies(state, PatternTable(), app::MatchMode::kExact, msgs);
}
BENCHMARK(BM_Exact64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
