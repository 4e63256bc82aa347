// Saving outputs of equal names into a folder where 20,000 numbers of that name are taken: one
// run, which goes on numbering where it stopped, against a fresh run per save, which tries every
// taken number again (as every save did when the numbering started over for each output).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/files.h"

namespace {

constexpr int kTaken = 20000;

// A folder holding "t.jpg" and "t（1）.jpg" .. "t（19999）.jpg", removed when the benchmark ends.
class CrowdedFolder {
 public:
  CrowdedFolder() {
    char pattern[] = "/tmp/bench_names_XXXXXX";
    m_path = ::mkdtemp(pattern);
    for (int n = 0; n < kTaken; ++n) {
      std::ofstream(m_path / (n == 0 ? std::string("t.jpg") : "t（" + std::to_string(n) + "）.jpg"));
    }
  }
  ~CrowdedFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

void save_equal_names(benchmark::State& state, bool one_run) {
  CrowdedFolder folder;
  auto run = std::make_shared<RunNames>();
  for (auto _ : state) {
    RunNames::Scope scope(one_run ? run : std::make_shared<RunNames>());
    auto saved = save_new_file("jpeg bytes", folder.path(), "t.jpg");
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}

void BM_SaveEqualNames_OneRun(benchmark::State& state) { save_equal_names(state, true); }
void BM_SaveEqualNames_FreshRunEachSave(benchmark::State& state) { save_equal_names(state, false); }

}  // namespace

BENCHMARK(BM_SaveEqualNames_OneRun)->Iterations(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEqualNames_FreshRunEachSave)->Iterations(50)->Unit(benchmark::kMillisecond);
