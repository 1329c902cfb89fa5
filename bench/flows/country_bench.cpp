// The country database: CountryLookup of 1,000,000 public address texts
// (half IPv4, half IPv6) in an IPv6 country file of about 500,000 networks
// written by Debian's Perl writer at bench time, beside libmaxminddb's
// MMDB_lookup_string with MMDB_get_value of country iso_code, names/en and
// continent code on the same texts and file (the anchor); the country
// totals of 5,000 talkers; and the whole-file read and checks of a 64 MiB
// file. Goals: at least 1.0x libmaxminddb's lookups/s (text parsing and
// classes included), totals of 5,000 talkers under 5 ms, the 64 MiB read
// under 0.2 s. Built only where libmaxminddb-dev is installed
// (scripts/packages/test/country.txt).
#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "flows/country/country_database.h"
#include "flows/country/country_texts.h"
#include "flows/country/mmdb_image.h"

namespace {

constexpr int kNetworks = 500000;
constexpr int kAddresses = 1000000;

const char* const kCountries[][3] = {
    {"US", "United States", "NA"}, {"DE", "Germany", "EU"},    {"FR", "France", "EU"},
    {"JP", "Japan", "AS"},         {"BR", "Brazil", "SA"},     {"CI", "C\xC3\xB4te d\xE2\x80\x99Ivoire", "AF"},
    {"AX", "\xC3\x85land", "EU"},  {"AU", "Australia", "OC"}, {"IN", "India", "AS"},
    {"ZA", "South Africa", "AF"},  {"CA", "Canada", "NA"},     {"GB", "United Kingdom", "EU"}};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string V4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

bool Public(const std::string& text) {
  uint8_t bytes[16];
  size_t n;
  return MmdbLookupAddress(text, bytes, &n) == kAddressPublic;
}

bool Aliased(uint32_t high) { return high == 0x2002 || high == 0x2001; }

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::vector<std::string> addresses;
  double write_s = 0;
};

// The file and the address texts, made once.
const Fixture& TheFixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture();
    fx->dir = BenchScratchFolder("country");
    fx->file = fx->dir / "dbip-country-lite.mmdb";
    std::mt19937_64 rng(500000);
    std::vector<uint32_t> v4;
    std::vector<uint64_t> v6;  // the first 48 bits
    {
      std::ofstream list(fx->dir / "networks.tsv", std::ios::trunc);
      for (int i = 0; i < kNetworks; ++i) {
        const auto& c = kCountries[rng() % std::size(kCountries)];
        if (i % 2 == 0) {
          const uint32_t base = static_cast<uint32_t>(rng()) & 0xFFFFFF00u;
          if (!Public(V4(base))) continue;
          v4.push_back(base);
          list << V4(base) << "/24";
        } else {
          const uint64_t high = 0x2000 | (rng() & 0x1FFF);
          if (Aliased(static_cast<uint32_t>(high))) continue;
          const uint64_t prefix = (high << 32) | (rng() & 0xFFFFFFFFu);
          v6.push_back(prefix);
          char text[64];
          std::snprintf(text, sizeof text, "%x:%x:%x::/48", static_cast<unsigned>(prefix >> 32),
                        static_cast<unsigned>((prefix >> 16) & 0xFFFF), static_cast<unsigned>(prefix & 0xFFFF));
          list << text;
        }
        list << '\t' << c[0] << '\t' << c[1] << '\t' << c[2] << '\n';
      }
    }
    std::ofstream(fx->dir / "write.pl", std::ios::trunc) << R"PERL(use strict; use warnings;
use MaxMind::DB::Writer::Tree;
my ($list, $out) = @ARGV;
my %types = (country => 'map', continent => 'map', names => 'map', iso_code => 'utf8_string',
             en => 'utf8_string', code => 'utf8_string');
my $t = MaxMind::DB::Writer::Tree->new(ip_version => 6, record_size => 28, database_type => 'DBIP-Country-Lite',
  languages => ['en'], description => { en => 'benchmark' }, alias_ipv6_to_ipv4 => 1,
  remove_reserved_networks => 0, map_key_type_callback => sub { $types{$_[0]} });
open my $in, '<:encoding(UTF-8)', $list or die "$list: $!";
while (my $line = <$in>) {
  chomp $line;
  my ($net, $code, $name, $cont) = split /\t/, $line, -1;
  $t->insert_network($net, { country => { iso_code => $code, names => { en => $name } }, continent => { code => $cont } });
}
open my $fh, '>:raw', $out or die "$out: $!";
$t->write_tree($fh);
close $fh or die;
)PERL";
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "perl '" + (fx->dir / "write.pl").string() + "' '" +
                                (fx->dir / "networks.tsv").string() + "' '" + fx->file.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the Perl writer failed (libmaxmind-db-writer-perl)\n");
      std::exit(1);
    }
    fx->write_s = Seconds(start);
    // Half the addresses inside written networks, half anywhere public.
    while (fx->addresses.size() < static_cast<size_t>(kAddresses)) {
      const bool inside = rng() % 2 == 0;
      if (fx->addresses.size() % 2 == 0) {
        uint32_t a = static_cast<uint32_t>(rng());
        if (inside) a = v4[rng() % v4.size()] | (a & 0xFF);
        const std::string text = V4(a);
        if (Public(text)) fx->addresses.push_back(text);
      } else {
        uint64_t high = inside ? v6[rng() % v6.size()] : (((0x2000 | (rng() & 0x1FFF)) << 32) | (rng() & 0xFFFFFFFFu));
        if (Aliased(static_cast<uint32_t>(high >> 32))) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%x:%x:%x:%x::%x", static_cast<unsigned>(high >> 32),
                      static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                      static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF));
        if (Public(text)) fx->addresses.push_back(text);
      }
    }
    return fx;
  }();
  return *f;
}

// The digest of the look-ups' answers, printed after the run.
uint32_t g_answersDigest = 0;

void BM_LookupsBesideLibmaxminddb(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  CountryDatabaseStatus status;
  std::string detail;
  if (CountryDatabaseOpen(&status, fx.file.c_str(), &detail) != 1) {
    state.SkipWithError(("the file was not read: " + detail).c_str());
    return;
  }
  MMDB_s db;
  if (MMDB_open(fx.file.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) {
    state.SkipWithError("libmaxminddb could not open the file");
    return;
  }
  double ours = 0, theirs = 0;
  size_t found = 0, agree = 0;
  // FNV-1a over every answer of the first pass (kind, code, name,
  // continent), to compare the answers of two builds on this input
  uint32_t digest = 2166136261u;
  bool first = true;
  auto mix = [&digest](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& a : fx.addresses) {
      const CountryResult r = CountryLookup(a);
      found += r.kind == 1;
      benchmark::DoNotOptimize(r);
    }
    ours += Seconds(start);
    if (first) {
      for (const std::string& a : fx.addresses) {
        const CountryResult r = CountryLookup(a);
        mix(&r.kind, sizeof r.kind);
        for (const std::string* t : {&r.code, &r.name, &r.continent}) mix(t->c_str(), t->size() + 1);
      }
      first = false;
    }
    start = std::chrono::steady_clock::now();
    for (const std::string& a : fx.addresses) {
      int gai = 0, err = 0;
      MMDB_lookup_result_s result = MMDB_lookup_string(&db, a.c_str(), &gai, &err);
      if (result.found_entry) {
        MMDB_entry_data_s code, name, continent;
        MMDB_get_value(&result.entry, &code, "country", "iso_code", NULL);
        MMDB_get_value(&result.entry, &name, "country", "names", "en", NULL);
        MMDB_get_value(&result.entry, &continent, "continent", "code", NULL);
        agree += code.has_data;
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(continent);
      }
    }
    theirs += Seconds(start);
  }
  MMDB_close(&db);
  const double n = static_cast<double>(fx.addresses.size()) * static_cast<double>(state.iterations());
  state.counters["lookups_per_s"] = n / ours;
  state.counters["libmaxminddb_lookups_per_s"] = n / theirs;
  state.counters["ratio"] = theirs / ours;
  state.counters["found_share"] = static_cast<double>(found) / n;
  state.counters["same_found"] = found == agree ? 1 : 0;
  g_answersDigest = digest;
  state.counters["nodes"] = status.node_count;
  state.counters["file_mb"] = static_cast<double>(status.file_size) / 1048576.0;
  state.counters["perl_write_s"] = fx.write_s;
}
BENCHMARK(BM_LookupsBesideLibmaxminddb)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TotalsOf5000Talkers(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  CountryDatabaseOpen(nullptr, fx.file.c_str(), nullptr);
  std::vector<std::string> talkers(fx.addresses.begin(), fx.addresses.begin() + 4900);
  for (int i = 0; i < 100; ++i) talkers.push_back("10.0." + std::to_string(i) + ".1");
  std::vector<uint64_t> bytes;
  for (size_t i = 0; i < talkers.size(); ++i) bytes.push_back(1000000 / (i + 1));
  std::vector<CountryRow> rows;
  std::vector<std::pair<std::string, std::string>> names;
  for (auto _ : state) {
    CountryTotalsFromTalkers(talkers, bytes, &rows, &names);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_TotalsOf5000Talkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 64 MiB file: one node, one record, zero bytes in the data section.
void BM_Read64MiBFile(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  const auto path = fx.dir / "big.mmdb";
  {
    std::string meta = std::string("\xAB\xCD\xEF", 3) + "MaxMind.com";
    auto str = [&](const std::string& s) {
      meta.push_back(static_cast<char>(0x40 | s.size()));
      meta += s;
    };
    auto u32 = [&](uint32_t v) {
      meta.push_back(static_cast<char>(0xC4));
      for (int i = 3; i >= 0; --i) meta.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    meta.push_back(static_cast<char>(0xE6));
    str("binary_format_major_version");
    u32(2);
    str("node_count");
    u32(1);
    str("record_size");
    u32(24);
    str("ip_version");
    u32(4);
    str("build_epoch");
    u32(1767225600);
    str("database_type");
    str("DBIP-Country-Lite");
    std::string head = {0, 0, 17, 0, 0, 1};
    head += std::string(16, '\0');
    head += "\xE0";  // an empty map
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head << std::string(kCountryFileMaxBytes - head.size() - meta.size(), '\0') << meta;
  }
  for (auto _ : state) {
    CountryDatabaseImage image;
    std::string detail;
    if (CountryDatabaseReadFile(path.c_str(), &image, &detail) != 1) {
      state.SkipWithError(detail.c_str());
      return;
    }
    benchmark::DoNotOptimize(image);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Read64MiBFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_country [benchmark options]\n"
    "Country look-ups of 1,000,000 addresses beside libmaxminddb, the totals of 5,000 talkers and the read of\n"
    "a 64 MiB country file.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_answersDigest != 0) std::printf("answers of the look-ups: FNV-1a %08x\n", g_answersDigest);
  std::filesystem::remove_all(TheFixture().dir);
  return 0;
}
