/*
 * Times looking up a text by key, found and not found, filling a text's placeholders, and parsing
 * the embedded French table. The language is shared by the whole process, so the benchmark that
 * switches to French sets English again for those after it.
 */
#include <benchmark/benchmark.h>

#include "core/i18n.h"
#include "embedded/locales.h"

using namespace cw;

static void BM_TextAt(benchmark::State& state) {
    i18n::set_language("fr");
    for (auto _ : state) benchmark::DoNotOptimize(i18n::text_at(i18n::CURRENT, "Settings.SavedSessionOnly"));
    i18n::set_language("en");
}
BENCHMARK(BM_TextAt);

static void BM_TextAtMissingKey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(i18n::text_at(i18n::FRENCH, "No.SuchKey"));
}
BENCHMARK(BM_TextAtMissingKey);

static void BM_Tf(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(i18n::tf("Card.NotEnoughSpace", {"1.2 GB", "800 MB", "/home/u/Videos"}));
}
BENCHMARK(BM_Tf);

static void BM_ParseTable(benchmark::State& state) {
    // Found once, before the loop, so that only the parse is timed.
    std::string_view text = *embedded::locales::find("locales/fr.json");
    for (auto _ : state) benchmark::DoNotOptimize(i18n::table::parse(text));
}
BENCHMARK(BM_ParseTable);
