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

class HistoryFolder {
 public:
  HistoryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolt-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    // The key lives in a file here, as in a development build.
    seal::set_program_identifier("app.zolt.bench.dev");
  }
  ~HistoryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

void BM_RecordIntoFullHistory(benchmark::State& state) {
  HistoryFolder folder;
  settings::Settings s = settings::Settings::defaults();
  s.ui = nlohmann::json{{"historyEnabled", true}};
  if (!settings::Settings::save(s)) state.SkipWithError("settings could not be saved");

  runtime::ManualClock clock;
  const std::uint64_t now = static_cast<std::uint64_t>(clock.unix_millis());
  std::vector<history::Entry> entries;
  for (std::uint64_t i = 0; i < history::kMaxEntries; ++i) {
    std::uint64_t at = now - 1'000'000 + i;
    entries.push_back(history::Entry{std::to_string(at), at, std::string(450, 'q'),
                                     std::string(500, 'a'), "Text Editor", false});
  }
  if (!history::save(entries)) state.SkipWithError("history could not be saved");
  const std::string asked(450, 'Q');
  const std::string answered(500, 'A');

  for (auto _ : state) {
    history::record(asked, answered, "Text Editor", clock);
    clock.advance(std::chrono::milliseconds(1));
  }
  state.counters["entries"] = static_cast<double>(history::load().size());
}
BENCHMARK(BM_RecordIntoFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
