// The generated flows of the flow benchmarks: sources in a Zipf spread over
// a number of addresses, destinations over 1,024 addresses, 50 destination
// ports, TCP three times in four, four DSCP classes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace flowbench {

class Zipf {
 public:
  explicit Zipf(int n) : cumulative_(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) cumulative_[i] = sum += 1.0 / (i + 1);
  }
  int operator()(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    return static_cast<int>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

struct Flow {
  uint32_t src, dst;
  uint16_t sport, dport;
  uint8_t proto, tos;
  uint16_t length;
};

inline Flow NextFlow(std::mt19937_64& rng, const Zipf& zipf) {
  const int s = zipf(rng);
  Flow f;
  f.src = (10u << 24) | static_cast<uint32_t>(s);
  f.dst = (192u << 24) | (168u << 16) | static_cast<uint32_t>(rng() % 1024);
  f.sport = static_cast<uint16_t>(32768 + rng() % 28000);
  f.dport = static_cast<uint16_t>(5000 + rng() % 50);
  f.proto = rng() % 4 == 0 ? 17 : 6;
  f.tos = static_cast<uint8_t>((rng() % 4) << 5);
  f.length = static_cast<uint16_t>(64 + rng() % 1400);
  return f;
}

}  // namespace flowbench
