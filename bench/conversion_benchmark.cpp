// Convert and write out generated 0.12 files of 10, 1,000 and 100,000
// entries: the updater's work between reading the file and writing it, in
// bytes and entries per second; and the same with the read-back check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/layout_conversion.h"
#include "conversion/read_back_check.h"
#include "old_layout_file.h"

namespace {

void LoadConvertSave(benchmark::State& state) {
    const auto entries = static_cast<std::int32_t>(state.range(0));
    const std::string original = MakeOldLayoutFile(entries);
    for (auto _ : state) {
        const LayoutConversion conversion = ConvertLayout(original);
        std::size_t saved = 0;
        WriteConvertedFile(conversion, [&saved](std::string_view piece) {
            saved += piece.size();
            return true;
        });
        benchmark::DoNotOptimize(conversion.outcome);
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(original.size()));
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["file_bytes"] = static_cast<double>(original.size());
}

BENCHMARK(LoadConvertSave)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same, with the check every save passes: the saved bytes read side by
// side with the original.
void LoadConvertSaveCheck(benchmark::State& state) {
    const auto entries = static_cast<std::int32_t>(state.range(0));
    const std::string original = MakeOldLayoutFile(entries);
    for (auto _ : state) {
        const LayoutConversion conversion = ConvertLayout(original);
        std::string saved;
        saved.reserve(original.size() + original.size() / 4);
        WriteConvertedFile(conversion, [&saved](std::string_view piece) {
            saved += piece;
            return true;
        });
        const std::u16string difference = FindReadBackDifference(original, saved);
        benchmark::DoNotOptimize(difference);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(original.size()));
    state.SetItemsProcessed(state.iterations() * entries);
}

BENCHMARK(LoadConvertSaveCheck)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
