// Recording one exchange into a full history: 2000 entries of about 1 KB,
// opened, pruned, sealed and written back through the atomic rewrite.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/history.h"
#include "foundation/seal.h"
#include "foundation/settings.h"

namespace {

using namespace zolt;

// Measures recording one exchange into a history that is already full, first as a whole and then
// one step at a time. Each benchmark begins by creating a HistoryFolder, which points
// XDG_CONFIG_HOME at a new temporary directory; this has to come before any settings, history or
// key is used. The whole-record runs share one function and differ in whether the file is resealed
// between records. The step runs prepare all their inputs first and repeat a single operation.
class HistoryFolder {
 public:
  HistoryFolder() {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zolt-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    // The key lives in a file here, as in a development build.
    seal::set_program_identifier("app.zolt.bench.dev");
  }
  ~HistoryFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

std::vector<history::Entry> full_history(std::uint64_t now) {
  std::vector<history::Entry> entries;
  for (std::uint64_t i = 0; i < history::kMaxEntries; ++i) {
    // Oldest first and one millisecond apart, so the ids made from these times are unique. With
    // 2000 entries they run from now - 1,000,000 to now - 998,001, all in the past.
    std::uint64_t at = now - 1'000'000 + i;
    entries.push_back(history::Entry{std::to_string(at), at, std::string(450, 'q'),
                                     std::string(500, 'a'), "Text Editor", false});
  }
  return entries;
}

// Records into a full history; `cold` makes every record read the file from
// disk as the first one after start does (sealed afresh by another hand
// between records).
void record_into_full_history(benchmark::State& state, bool cold) {
  HistoryFolder folder;
  settings::Settings s = settings::Settings::defaults();
  s.ui = nlohmann::json{{"historyEnabled", true}};
  if (!settings::Settings::save(s)) state.SkipWithError("settings could not be saved");

  runtime::ManualClock clock;
  // Taken from the same clock that record() is given, so the entries' ages are relative to the
  // time it sees.
  const std::uint64_t now = static_cast<std::uint64_t>(clock.unix_millis());
  if (!history::save(full_history(now))) state.SkipWithError("history could not be saved");
  const std::string asked(450, 'Q');
  const std::string answered(500, 'A');

  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      auto text = seal::open_sealed(history::history_file());
      // Writes the same text back, so the file changes on disk while the history in it does not.
      // Timing is paused meanwhile.
      if (!text || !seal::seal_file(history::history_file(), *text)) {
        state.SkipWithError("history could not be resealed");
      }
      state.ResumeTiming();
    }
    history::record(asked, answered, "Text Editor", clock);
    // Moves time on so that successive records do not share a millisecond.
    clock.advance(std::chrono::milliseconds(1));
  }
  state.counters["entries"] = static_cast<double>(history::load().size());
}

void BM_RecordIntoFullHistory(benchmark::State& state) {
  record_into_full_history(state, false);
}
BENCHMARK(BM_RecordIntoFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RecordIntoFullHistoryFromDisk(benchmark::State& state) {
  record_into_full_history(state, true);
}
BENCHMARK(BM_RecordIntoFullHistoryFromDisk)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The steps of a record one by one, on the same full history.
enum class Step { Open, Parse, Serialise, Seal, Write };

void BM_RecordStep(benchmark::State& state, Step step) {
  HistoryFolder folder;
  // A fixed time makes the serialised text the same on each run.
  auto entries = full_history(1'700'000'000'000);
  std::string text = history::to_json(entries);
  auto key = seal::data_key();
  if (!key) return state.SkipWithError("no data key");
  // Sealed once up front, so Open and Write do not pay for encryption.
  std::string sealed = *seal::seal_text(*key, text);
  // Outside the HistoryFolder, so its destructor does not delete this file and the end of the
  // function does.
  const auto file = std::filesystem::temp_directory_path() / "zolt-bench-history-step.json";
  for (auto _ : state) {
    switch (step) {
      case Step::Open:
        benchmark::DoNotOptimize(seal::open_text(*key, sealed));
        break;
      case Step::Parse:
        benchmark::DoNotOptimize(history::from_json(text));
        break;
      case Step::Serialise:
        benchmark::DoNotOptimize(history::to_json(entries));
        break;
      case Step::Seal:
        benchmark::DoNotOptimize(seal::seal_text(*key, text));
        break;
      case Step::Write:
        if (!seal::replace_file(file, sealed)) state.SkipWithError("write failed");
        break;
    }
  }
  // For the steps that write nothing there may be no file; remove() then just returns false.
  std::filesystem::remove(file);
}
// The first argument only labels the result, as in BM_RecordStep/decrypt; the second picks the
// case in the switch.
#define HISTORY_STEP(name, step)               \
  BENCHMARK_CAPTURE(BM_RecordStep, name, step) \
      ->Unit(benchmark::kMillisecond)          \
      ->Repetitions(5)                         \
      ->ReportAggregatesOnly(true)
HISTORY_STEP(decrypt, Step::Open);
HISTORY_STEP(parse, Step::Parse);
HISTORY_STEP(serialise, Step::Serialise);
HISTORY_STEP(encrypt, Step::Seal);
HISTORY_STEP(write_and_fsync, Step::Write);

}  // namespace
