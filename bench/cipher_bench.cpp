// One value through the cipher each way; the key schedule (521 block encryptions) dominates.
#include "cipher/ValueCipher.h"
#include "settings/IniKey.h"

#include <benchmark/benchmark.h>

namespace {

const dbw::Text kKey = dbw::c_ini_key();

void BM_EncryptValue(benchmark::State& state) {
    const dbw::Text value = u"Geslo123!";
    for (auto _ : state) {
        benchmark::DoNotOptimize(dbw::fEncryptValue(value, kKey));
    }
}
BENCHMARK(BM_EncryptValue);

void BM_DecryptValue(benchmark::State& state) {
    const dbw::Text stored = dbw::fEncryptValue(u"Geslo123!", kKey);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dbw::fDecryptValue(stored, kKey));
    }
}
BENCHMARK(BM_DecryptValue);

} // namespace
