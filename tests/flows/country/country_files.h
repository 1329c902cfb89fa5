// Country files for the tests: a small byte builder of the MaxMind DB
// format (control bytes, maps, strings, integers, pointers, the metadata
// marker) for hand-made and malformed files, and Debian's Perl writer
// (libmaxmind-db-writer-perl) run by the test for real ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace nvtest {

// Appends values in the format's encoding.
struct MmdbBytes {
  std::string b;

  MmdbBytes& Ctrl(int type, uint64_t size) {
    const int first = type <= 7 ? type : 0;
    std::string sizeBytes;
    int small = static_cast<int>(size);
    if (size >= 65821) {
      small = 31;
      const uint64_t v = size - 65821;
      sizeBytes = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    } else if (size >= 285) {
      small = 30;
      const uint64_t v = size - 285;
      sizeBytes = {static_cast<char>(v >> 8), static_cast<char>(v)};
    } else if (size >= 29) {
      small = 29;
      sizeBytes = {static_cast<char>(size - 29)};
    }
    b.push_back(static_cast<char>((first << 5) | small));
    if (type > 7) b.push_back(static_cast<char>(type - 7));
    b += sizeBytes;
    return *this;
  }
  MmdbBytes& Str(const std::string& s) {
    Ctrl(2, s.size());
    b += s;
    return *this;
  }
  MmdbBytes& Map(uint64_t n) { return Ctrl(7, n); }
  MmdbBytes& Array(uint64_t n) { return Ctrl(11, n); }
  // An unsigned integer of the type (5, 6, 9, 10) in exactly n bytes.
  MmdbBytes& Uint(uint64_t v, int n = 4, int type = 6) {
    Ctrl(type, static_cast<uint64_t>(n));
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<char>(i >= 8 ? 0 : (v >> (8 * i)) & 0xFF));
    return *this;
  }
  // A pointer to offset in its section, in n bytes (1 to 4).
  MmdbBytes& Ptr(uint64_t offset, int n = 1) {
    uint64_t v = offset;
    if (n == 2) v -= 2048;
    if (n == 3) v -= 526336;
    const int high = n == 4 ? 0 : static_cast<int>((v >> (8 * n)) & 7);
    b.push_back(static_cast<char>(0x20 | ((n - 1) << 3) | high));
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  MmdbBytes& Raw(const std::string& raw) {
    b += raw;
    return *this;
  }
};

inline const std::string& MmdbMarker() {
  static const std::string m = std::string("\xAB\xCD\xEF", 3) + "MaxMind.com";
  return m;
}

// The metadata keys as (name, encoded value), in order.
using MetaKeys = std::vector<std::pair<std::string, std::string>>;

inline std::string U(uint64_t v, int n = 4, int type = 6) { return MmdbBytes().Uint(v, n, type).b; }
inline std::string S(const std::string& s) { return MmdbBytes().Str(s).b; }

inline MetaKeys StandardMeta(uint32_t nodes, uint32_t recordSize, uint32_t ipVersion,
                             const std::string& type = "DBIP-Country-Lite") {
  return {{"binary_format_major_version", U(2, 2, 5)},
          {"binary_format_minor_version", U(0, 2, 5)},
          {"node_count", U(nodes)},
          {"record_size", U(recordSize, 2, 5)},
          {"ip_version", U(ipVersion, 2, 5)},
          {"build_epoch", U(1767225600, 8, 9)},
          {"database_type", S(type)},
          {"description", MmdbBytes().Map(1).Str("en").Str("hand-made test file").b},
          {"languages", MmdbBytes().Array(1).Str("en").b}};
}

inline std::string MetaMap(const MetaKeys& keys) {
  MmdbBytes m;
  m.Map(keys.size());
  for (const auto& [k, v] : keys) m.Str(k).Raw(v);
  return m.b;
}

// A record: {continent:{code}, country:{iso_code, names:{en}}}.
inline std::string CountryRecord(const std::string& code, const std::string& name, const std::string& continent) {
  MmdbBytes r;
  r.Map(2).Str("continent").Map(1).Str("code").Str(continent);
  r.Str("country").Map(2).Str("iso_code").Str(code).Str("names").Map(1).Str("en").Str(name);
  return r.b;
}

// One node of 24-bit records: left to the data at offset 0, right no entry;
// every address whose first bit is 0 finds the first record.
inline std::string OneNodeTree() {
  const uint32_t left = 1 + 16, right = 1;
  return {0, 0, static_cast<char>(left), 0, 0, static_cast<char>(right)};
}

inline std::string MmdbFile(const std::string& tree, const std::string& data, const MetaKeys& meta,
                            const std::string& separator = std::string(16, '\0')) {
  return tree + separator + data + MmdbMarker() + MetaMap(meta);
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A network of the Perl writer and its record; an empty text leaves that
// key out.
struct CountryNetwork {
  std::string network;
  std::string code, name, continent;
};

// Writes the file with Debian's Perl writer; false when perl failed.
inline bool PerlWriteCountryFile(const std::filesystem::path& dir, const std::filesystem::path& out, int ipVersion,
                                 int recordSize, const std::string& type, const std::string& description,
                                 const std::vector<CountryNetwork>& networks) {
  const auto list = dir / (out.filename().string() + ".tsv");
  {
    std::ofstream f(list, std::ios::binary | std::ios::trunc);
    for (const CountryNetwork& n : networks)
      f << n.network << '\t' << n.code << '\t' << n.name << '\t' << n.continent << '\n';
  }
  const auto script = dir / "write_country.pl";
  std::ofstream(script, std::ios::trunc) << R"PERL(use strict; use warnings;
use MaxMind::DB::Writer::Tree;
my ($ipv, $rs, $type, $desc, $list, $out) = @ARGV;
my %types = (country => 'map', continent => 'map', names => 'map', iso_code => 'utf8_string',
             en => 'utf8_string', code => 'utf8_string');
my $t = MaxMind::DB::Writer::Tree->new(ip_version => $ipv, record_size => $rs, database_type => $type,
  languages => ['en'], description => { en => $desc }, alias_ipv6_to_ipv4 => ($ipv == 6 ? 1 : 0),
  remove_reserved_networks => 0, map_key_type_callback => sub { $types{$_[0]} });
open my $in, '<:encoding(UTF-8)', $list or die "$list: $!";
while (my $line = <$in>) {
  chomp $line;
  my ($net, $code, $name, $cont) = split /\t/, $line, -1;
  my %rec;
  my %country;
  $country{iso_code} = $code if length $code;
  $country{names} = { en => $name } if length $name;
  $rec{country} = \%country if %country;
  $rec{continent} = { code => $cont } if length $cont;
  $t->insert_network($net, \%rec);
}
open my $fh, '>:raw', $out or die "$out: $!";
$t->write_tree($fh);
close $fh or die;
)PERL";
  const std::string command = "perl '" + script.string() + "' " + std::to_string(ipVersion) + " " +
                              std::to_string(recordSize) + " '" + type + "' '" + description + "' '" + list.string() +
                              "' '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace nvtest
