// Saving one connection (seven values, two of them encrypted) into a settings file that
// holds two sections: one read, one atomic rewrite with its flush to disk.
#include "settings/IniFile.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace {

void BM_SaveSectionOfSevenValues(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "dbwizard-bench";
    fs::create_directories(dir);
    const dbw::Text path = (dir / "settings.ini").u16string();
    const std::vector<dbw::IniValue> erp = {{u"SQLProvider", u"SQL Server"},
                                            {u"ERP", u"Pantheon"},
                                            {u"SQLServer", u"SRV01\\SQLEXPRESS"},
                                            {u"SQLServerPort", u"1433"},
                                            {u"SQLUser", u"sa", true},
                                            {u"SQLPassw", u"Geslo123", true},
                                            {u"SQLDB", u"PA_DEMO"}};
    auto ws = erp;
    ws[1] = {u"WS", u"Magento"};
    dbw::pWriteINIValues(path, u"WSConnection", ws);
    for (auto _ : state) {
        dbw::pWriteINIValues(path, u"ERPConnection", erp);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveSectionOfSevenValues)->Unit(benchmark::kMicrosecond);

} // namespace
