// The flow figures against nfdump over the same day: 1,000,000 generated
// flows (100,000 sources in a Zipf spread, 10 exporters, 50 ports) spread
// over yesterday, stored through FlowStore::AddRecord and flushed minute by
// minute at 50 and at 200 talkers per minute, and sent as NetFlow v9 (with
// flow start and end times) into nfcapd in a network namespace of the
// program's own. Then, in the same run, each figure against its nfdump
// command over the nfcapd files, best of three wall times, and the ratio
// (nfdump's time over ours): TopTalkers and TopTalkersAllSources against
// "nfdump -R DIR -s srcip/bytes -n 25", TopConversations against "nfdump -R
// DIR -A srcip,dstip,proto,dstport -O bytes -n 25", StepSeriesDscp at 300 s
// against "nfdump -R DIR -s tos/bytes" once per hour of the day. Also the
// minute flush time of each store. Goal: at least 2x at 50 talkers per
// minute, at least 1.0x at 200. Last, the console's answers over the same
// day with public sources at 50 talkers per minute, beside a generated
// country file of 500,000 networks (Debian's Perl writer): the flows
// controller served by the web server in process on loopback, the median of
// 20 requests (the first apart) of "/api/flows/talkers?limit=25&countries=1"
// against nfdump's talkers (goal 1.5x) and of "/api/flows/conversations?
// limit=25" against its aggregation (goal 2x).
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <civetweb.h>

#include <algorithm>
#include <random>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/flows/flow_day.h"
#include "bench/flows/flow_stream.h"
#include "flows/country/country_database.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "pages/flows/flows_controller.h"
#include "pages/flows/flows_routes.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/web/web_http_client.h"
#include "web/access/request_gate.h"
#include "web/access/session.h"
#include "web/server/web_server.h"

namespace {

constexpr int kPerDatagram = 30;
constexpr int kPeerPort = 9996;

using flowbench::Generated;
using flowbench::kExporters;
using flowbench::kRecords;
using flowbench::Day;
using flowbench::Dotted;
using flowbench::Seconds;

using flowbench::BestOfThree;
using flowbench::Shell;

double Store(FlowStore* store, const std::vector<Generated>& day) { return flowbench::StoreDay(store, day); }

struct Put {
  std::vector<uint8_t>& d;
  void U8(uint32_t v) { d.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v >> 8); U8(v); }
  void U32(uint32_t v) { U16(v >> 16); U16(v); }
};

// NetFlow v9 datagrams of the day, each exporter its own; the flows carry
// their start and end as uptime milliseconds against an export time at the
// end of the day.
std::vector<std::pair<int, std::vector<uint8_t>>> Datagrams(const std::vector<Generated>& day, int64_t exportTime) {
  constexpr uint32_t kUptime = 100000000;  // ms, more than a day
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  std::vector<std::vector<const Generated*>> pending(kExporters);
  std::vector<uint32_t> sequence(kExporters, 0);
  auto emit = [&](int e) {
    std::vector<uint8_t> d;
    Put p{d};
    const bool withTemplate = sequence[e] % 20 == 0;
    p.U16(9);
    p.U16(withTemplate ? 2 : 1);
    p.U32(kUptime);
    p.U32(static_cast<uint32_t>(exportTime));
    p.U32(sequence[e]++);
    p.U32(1);
    if (withTemplate) {
      static const uint16_t kFields[][2] = {{8, 4},  {12, 4}, {7, 2}, {11, 2}, {4, 1},  {5, 1},
                                            {10, 4}, {14, 4}, {1, 4}, {2, 4},  {22, 4}, {21, 4}};
      p.U16(0);
      p.U16(4 + 4 + 12 * 4);
      p.U16(256);
      p.U16(12);
      for (const auto& f : kFields) {
        p.U16(f[0]);
        p.U16(f[1]);
      }
    }
    p.U16(256);
    p.U16(static_cast<uint32_t>(4 + pending[e].size() * 38));
    for (const Generated* g : pending[e]) {
      const uint32_t at = kUptime - static_cast<uint32_t>((exportTime - g->ts) * 1000);
      p.U32(g->flow.src);
      p.U32(g->flow.dst);
      p.U16(g->flow.sport);
      p.U16(g->flow.dport);
      p.U8(g->flow.proto);
      p.U8(g->flow.tos);
      p.U32(1 + g->exporter % 4);
      p.U32(5);
      p.U32(static_cast<uint32_t>(g->flow.length) * g->packets);
      p.U32(g->packets);
      p.U32(at);
      p.U32(at);
    }
    pending[e].clear();
    out.emplace_back(e, std::move(d));
  };
  for (const Generated& g : day) {
    pending[g.exporter].push_back(&g);
    if (pending[g.exporter].size() == kPerDatagram) emit(g.exporter);
  }
  for (int e = 0; e < kExporters; ++e) {
    if (!pending[e].empty()) emit(e);
  }
  return out;
}

// nfcapd stores the datagrams, sent at 200,000 records a second; answers the
// flows in its files.
int64_t WriteNfcapdFiles(const std::string& dir, const std::vector<Generated>& day, int64_t exportTime) {
  const auto datagrams = Datagrams(day, exportTime);
  const std::string log = dir + "/nfcapd.log";
  std::filesystem::create_directories(dir + "/data");
  const pid_t peer = fork();
  if (peer == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string data = dir + "/data";
    const std::string port = std::to_string(kPeerPort);
    execlp("nfcapd", "nfcapd", "-w", data.c_str(), "-p", port.c_str(), "-b", "127.0.0.1", "-B", "8000000",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find("Startup") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<int> socks;
  for (int e = 0; e < kExporters; ++e) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(11 + e));
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socks.push_back(s);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(kPeerPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const double interval = kPerDatagram / 200000.0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const auto due = start + std::chrono::duration<double>(interval * static_cast<double>(i));
    while (std::chrono::steady_clock::now() < due) {
    }
    const auto& [e, d] = datagrams[i];
    sendto(socks[e], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  for (int s : socks) close(s);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(peer, SIGTERM);
  waitpid(peer, nullptr, 0);
  const std::string info = Shell("nfdump -R '" + dir + "/data' -I 2>/dev/null | grep '^Flows:'");
  return info.size() > 7 ? std::atoll(info.c_str() + 7) : 0;
}

std::string HourText(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm v;
  gmtime_r(&tt, &v);
  char buf[32];
  strftime(buf, sizeof buf, "%Y/%m/%d.%H:%M:%S", &v);
  return buf;
}

void Row(const char* figure, int topN, double ours, double nfdump, int rows) {
  printf("%-22s %5d %10.1f ms %10.1f ms %8.2fx %7d\n", figure, topN, ours * 1000, nfdump * 1000,
         ours > 0 ? nfdump / ours : 0, rows);
  fflush(stdout);
}


// The day's sources moved into public space (81.0.0.0 and up), the same
// stream otherwise.
std::vector<Generated> PublicSources(const std::vector<Generated>& day) {
  std::vector<Generated> out = day;
  for (Generated& g : out) g.flow.src = (81u << 24) + (g.flow.src & 0x00FFFFFFu) * 7;
  return out;
}

// 500,000 networks, half IPv4 /24s over the public space (81.0.0.0/8 among
// them, where the sources are), half IPv6 /48s, written by the Perl writer.
bool WriteCountryFile(const std::string& dir, const std::string& file) {
  static const char* const kCountries[][3] = {{"DE", "Germany", "EU"}, {"GB", "United Kingdom", "EU"},
                                              {"US", "United States", "NA"}, {"JP", "Japan", "AS"},
                                              {"BR", "Brazil", "SA"}, {"AU", "Australia", "OC"}};
  std::mt19937_64 rng(500000);
  {
    std::ofstream list(dir + "/networks.tsv", std::ios::trunc);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 250000; ++i) {
      uint32_t base = static_cast<uint32_t>(rng()) & 0xFFFFFF00u;
      if (i % 4 == 0) base = (81u << 24) | (base & 0x00FFFF00u);
      const uint32_t first = base >> 24;
      if (first == 0 || first == 10 || first == 127 || first >= 224 || first == 100 || first == 169 ||
          first == 172 || first == 192 || first == 198 || first == 203)
        continue;
      seen.push_back(base);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (uint32_t base : seen) {
      const auto& c = kCountries[rng() % 6];
      list << Dotted(base) << "/24\t" << c[0] << '\t' << c[1] << '\t' << c[2] << '\n';
    }
    for (int i = 0; i < 250000; ++i) {
      const auto& c = kCountries[rng() % 6];
      char text[64];
      snprintf(text, sizeof text, "2%03x:%x:%x::/48", static_cast<unsigned>(0x100 + rng() % 0xF00),
               static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(i & 0xFFFF));
      list << text << '\t' << c[0] << '\t' << c[1] << '\t' << c[2] << '\n';
    }
  }
  std::ofstream(dir + "/write.pl", std::ios::trunc) << R"PERL(use strict; use warnings;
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
  $net = "::$1/" . ($2 + 96) if $net =~ m{^(\d+\.\d+\.\d+\.\d+)/(\d+)$};
  $t->insert_network($net, { country => { iso_code => $code, names => { en => $name } }, continent => { code => $cont } });
}
open my $fh, '>:raw', $out or die "$out: $!";
$t->write_tree($fh);
close $fh or die;
)PERL";
  return system(("perl '" + dir + "/write.pl' '" + dir + "/networks.tsv' '" + file + "'").c_str()) == 0;
}

double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The two answers of the flows controller over the web server, beside
// nfdump's times of the same run.
int Answers(const std::string& dir, const std::vector<Generated>& flows, int64_t day, double nfTalkers,
            double nfConversations) {
  const std::string countryFile = dir + "/dbip-country-lite.mmdb";
  const double written = Seconds([&] { WriteCountryFile(dir, countryFile); });
  CountryDatabaseStatus status;
  CountryDatabaseStatusInit(&status);
  std::string detail;
  if (CountryDatabaseOpen(&status, countryFile.c_str(), &detail) != 1) {
    printf("the country file could not be read (%s)\n", detail.c_str());
    return 1;
  }
  printf("country file: 500000 networks asked, written in %.1f s\n", written);
  FlowStore store;
  if (store.Open(dir + "/flows-answers.db") != 0) return 1;
  store.SetTopTalkersPerMinute(50);
  Store(&store, PublicSources(flows));
  CDBU db(CDBU::kSqlite);
  int64_t uid = 0;
  char token[65] = {};
  if (db.ConnectToDBServer((dir + "/console.db").c_str()) != 0 || CreateAllTablesIfNeeded(&db) != 0 ||
      db.Insert("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
                "is_ldap) VALUES ('bench', '', '', 'x', 1, 1, 'junior', 0)", -1, &uid) != 1 ||
      CreateSession(&db, uid, static_cast<int64_t>(time(nullptr)), "junior", token) != 0) {
    printf("the console database could not be made\n");
    return 1;
  }
  CWGUIModelViewControllerNV_Flows flows_controller(nullptr);
  flows_controller.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, &db);
  flows_controller.SetFlowStore(&store);
  nv_console_gate_t gate;
  gate.database = [](void* c) { return static_cast<CDBU*>(c); };
  gate.context = &db;
  CWebServer server;
  if (server.ListeningPortsText("127.0.0.1", 0, false) != 0 || server.Start() != 0) return 1;
  mg_server_port sp[2];
  mg_get_server_ports(server.Context(), 2, sp);
  const int port = sp[0].port;
  server.SetGate(ConsoleGate, &gate);
  size_t n = 0;
  const nv_flows_route_t* routes = FlowsRoutes(&n);
  for (size_t i = 0; i < n; ++i) server.AddHandler(routes[i].uri, &flows_controller, FlowsRouteAccess(routes[i]));
  auto measure = [&](const std::string& target, double nfdump, double goal, const char* name, const char* file) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: "
                                "nvsid=" + std::string(token) + "\r\nSec-Fetch-Site: same-origin\r\n\r\n";
    std::vector<double> times;
    double first = 0;
    size_t bytes = 0;
    std::string body;
    for (int i = 0; i < 21; ++i) {
      nv_http_reply_t r;
      const double s = Seconds([&] { r = HttpExchange(port, request); });
      if (r.status != 200 || r.body.compare(0, 10, "{\"ok\":true") != 0) {
        printf("%s failed: %d %s\n", name, r.status, r.body.substr(0, 200).c_str());
        return;
      }
      bytes = r.body.size();
      body = r.body;
      if (i == 0) first = s;
      else times.push_back(s * 1000);
    }
    // the last answer, kept with the folder to compare two builds' answers
    if (getenv("NV_BENCH_KEEP")) std::ofstream(dir + "/" + file, std::ios::trunc) << body;
    const double median = MedianMs(times);
    printf("%-34s first %8.1f ms, median %8.1f ms; nfdump %8.1f ms; ratio %5.2fx (goal %.1fx: %s); %zu bytes\n", name,
           first * 1000, median, nfdump * 1000, median > 0 ? nfdump * 1000 / median : 0, goal,
           median > 0 && nfdump * 1000 / median >= goal ? "met" : "not met", bytes);
    fflush(stdout);
  };
  const std::string since = std::to_string(day);
  measure("/api/flows/talkers?limit=25&countries=1&since=" + since, nfTalkers, 1.5, "talkers answer with countries",
          "talkers.json");
  measure("/api/flows/conversations?limit=25&since=" + since, nfConversations, 2.0, "conversations answer",
          "conversations.json");
  server.Stop();
  store.Close();
  return 0;
}

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_flow_figures\n"
    "The flow figures over a generated day of 1,000,000 flows beside nfdump over the same flows received by\n"
    "nfcapd, in a network namespace of the program's own (needs root). NV_BENCH_KEEP=1 keeps its folder.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
    printf("bench_flow_figures needs root for a network namespace of its own\n");
    return 0;
  }
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string dir = BenchScratchFolder("flowfig");
  const int64_t day = static_cast<int64_t>(time(nullptr)) / 86400 * 86400 - 86400;
  const std::vector<Generated> flows = Day(day);
  const int64_t stored = WriteNfcapdFiles(dir, flows, day + 86400);
  const std::string data = dir + "/data";
  printf("%d flows over %s to %s UTC; nfcapd stored %lld flows, %s bytes of files\n", kRecords, HourText(day).c_str(),
         HourText(day + 86400).c_str(), static_cast<long long>(stored),
         Shell("du -sb '" + data + "' | cut -f1 | tr -d '\\n'").c_str());
  const std::string nf = "nfdump -R '" + data + "' ";
  const double nfTalkers = BestOfThree([&] { Shell(nf + "-s srcip/bytes -n 25 >/dev/null 2>&1"); });
  const double nfConversations =
      BestOfThree([&] { Shell(nf + "-A srcip,dstip,proto,dstport -O bytes -n 25 >/dev/null 2>&1"); });
  const double nfDscp = BestOfThree([&] {
    for (int64_t h = day; h < day + 86400; h += 3600) {
      Shell(nf + "-t " + HourText(h) + "-" + HourText(h + 3600) + " -s tos/bytes >/dev/null 2>&1");
    }
  });
  printf("%-22s %5s %13s %13s %9s %7s\n", "figure", "topN", "norvane", "nfdump", "ratio", "rows");
  for (int topN : {50, 200}) {
    const std::string file = dir + "/flows-" + std::to_string(topN) + ".db";
    FlowStore store;
    if (store.Open(file) != 0) {
      printf("flows.db could not be opened in %s\n", dir.c_str());
      return 1;
    }
    store.SetTopTalkersPerMinute(topN);
    const double flushing = Store(&store, flows);
    printf("top %d per minute: %s talker and %s conversation rows, minute flushes %.1f ms each on average\n", topN,
           Shell("sqlite3 '" + file + "' 'SELECT COUNT(*) FROM nv_flow_talker' | tr -d '\\n'").c_str(),
           Shell("sqlite3 '" + file + "' 'SELECT COUNT(*) FROM nv_flow_conv' | tr -d '\\n'").c_str(),
           flushing * 1000 / 1440);
    std::vector<FlowFigureRow> rows;
    int n = 0;
    const double talkers = BestOfThree([&] {
      rows.clear();
      n = CFlowFigures(&store).TopTalkers(day, "", 25, &rows, day + 86400, -1);
    });
    Row("TopTalkers", topN, talkers, nfTalkers, n);
    int64_t bytes = 0, count = 0;
    const double all = BestOfThree([&] {
      rows.clear();
      n = CFlowFigures(&store).TopTalkersAllSources(0, 0, day, day + 86400, "", -1, 0, &rows, &bytes, &count);
    });
    Row("TopTalkersAllSources", topN, all, nfTalkers, n);
    const double conversations = BestOfThree([&] {
      rows.clear();
      n = CFlowFigures(&store).TopConversations(day, "", 25, &rows, day + 86400, -1);
    });
    Row("TopConversations", topN, conversations, nfConversations, n);
    std::vector<FlowSeriesRow> series;
    const double dscp = BestOfThree([&] {
      series.clear();
      n = CFlowFigures(&store).StepSeriesDscp(day, day + 86400, 300, "", -1, &series);
    });
    Row("StepSeriesDscp 300 s", topN, dscp, nfDscp, n);
    store.Close();
  }
  if (Answers(dir, flows, day, nfTalkers, nfConversations) != 0) printf("the console answers were not measured\n");
  if (getenv("NV_BENCH_KEEP")) {
    BenchScratchKeep(dir);
    printf("kept %s\n", dir.c_str());
  } else {
    BenchScratchRemove(dir);
  }
  return 0;
}
