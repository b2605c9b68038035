// What crafted containers cost to decode, next to an honest one: each is
// decoded in a child process of its own, so that its CPU time and its peak
// resident memory are its own. The honest row compresses the file in the
// mode the shapes are measured against and decodes the container; every
// crafted row declares its S and gives its CPU time per declared MB as a
// multiple of the honest one. Each figure is the cheapest of --repeat
// decodes ("max" and "balanced" shapes: one).
// KELVANE_HOSTILE_ONLY=TEXT in the environment keeps the shapes whose name
// holds TEXT.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench.hpp"
#include "codec/codec.hpp"
#include "hostile_containers.hpp"

namespace kelvane::bench {
namespace {

constexpr const char* kGroup = "hostile containers";

struct Cost {
  double cpu = 0;            // seconds
  double peak = 0;           // bytes above the child's resident size at its start
  char message[200] = {};    // "ok" or the error
};

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stoull(line.substr(n + 1));
  }
  return 0;
}

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Decodes `container` in a child process and reports what it cost there.
std::optional<Cost> decode_once_in_child(const kvn::Bytes& container) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    Cost cost;
    const std::uint64_t start_kib = status_kib("VmRSS:");
    const double start = cpu_now();
    auto result = codec::decompress_from_slice(container);
    cost.cpu = cpu_now() - start;
    cost.peak = static_cast<double>(status_kib("VmHWM:") - start_kib) * 1024;
    std::snprintf(cost.message, sizeof cost.message, "%s",
                  result.ok() ? "ok" : result.error().message.c_str());
    const ssize_t n = write(fds[1], &cost, sizeof cost);
    _exit(n == static_cast<ssize_t>(sizeof cost) ? 0 : 1);
  }
  close(fds[1]);
  Cost cost;
  const ssize_t n = read(fds[0], &cost, sizeof cost);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof cost)) return std::nullopt;
  return cost;
}

// The cheapest of `repeat` decodes, each in a child of its own: CPU time
// taken by the kernel for fresh pages varies from run to run.
std::optional<Cost> decode_in_child(const kvn::Bytes& container, int repeat) {
  std::optional<Cost> best;
  for (int i = 0; i < std::max(repeat, 1); ++i) {
    const auto cost = decode_once_in_child(container);
    if (cost && (!best || cost->cpu < best->cpu)) best = cost;
  }
  return best;
}

// The honest decode of `mode`: a container of `data` (cut back to whole
// lines at `limit` bytes: "max" and "balanced" code tens to hundreds of
// KB/s) decoded in a child; its CPU time per MB, or nothing.
std::optional<double> honest(const BenchInput& in, Report& report, kvn::CompressionMode mode,
                             std::size_t limit) {
  kvn::Bytes data(in.data.begin(), in.data.begin() + std::min(limit, in.data.size()));
  while (data.size() < in.data.size() && !data.empty() && data.back() != '\n') data.pop_back();
  const std::string name = "honest " + std::string(kvn::mode_name(static_cast<std::uint8_t>(mode)));
  kvn::Bytes container;
  if (!codec::compress_with_all_options(data, static_cast<std::uint8_t>(mode), kvn::FORMAT_AUTO,
                                        std::nullopt, false, container)
           .ok()) {
    report.add({kGroup, name, data.size(), std::nullopt, 0, "compression failed"});
    return std::nullopt;
  }
  const auto cost = decode_in_child(container, in.repeat);
  if (!cost) return std::nullopt;
  const double per_mb = cost->cpu / (static_cast<double>(data.size()) / 1e6);
  char note[256];
  std::snprintf(note, sizeof note, "%.1f ms/MB, peak %.1f x S, %s", per_mb * 1e3,
                cost->peak / static_cast<double>(data.size()), cost->message);
  report.add({kGroup, name, data.size(), container.size(), cost->cpu, note});
  return per_mb;
}

// The crafted shapes of the modes in `modes`, each next to the honest
// decode of its mode in this run.
void measure(const BenchInput& in, Report& report,
             const std::vector<std::pair<kvn::CompressionMode, std::size_t>>& modes) {
  const char* only = std::getenv("KELVANE_HOSTILE_ONLY");  // a part of the shapes' names
  for (const auto& [mode, limit] : modes) {
    const auto honest_per_mb = honest(in, report, mode, limit);
    if (!honest_per_mb) continue;
    for (const hostile::Shape& shape : hostile::shapes()) {
      if (shape.mode != mode) continue;
      if (only != nullptr && std::strstr(shape.name, only) == nullptr) continue;
      for (const std::uint64_t s : shape.sizes) {
        const kvn::Bytes container = shape.build(s);
        const int repeat = mode == kvn::CompressionMode::Fast ? in.repeat : 1;
        const auto cost = decode_in_child(container, repeat);
        if (!cost) continue;
        const double per_mb = cost->cpu / (static_cast<double>(s) / 1e6);
        char note[256];
        std::snprintf(note, sizeof note, "S %.1f MB: %.3f s/MB = %.0f x honest, peak %.1f x S; %s",
                      static_cast<double>(s) / 1e6, per_mb, per_mb / *honest_per_mb,
                      cost->peak / static_cast<double>(s), cost->message);
        report.add({kGroup, shape.name, static_cast<std::size_t>(s), container.size(), cost->cpu,
                    note});
      }
    }
  }
}

void hostile(const BenchInput& in, Report& report) {
  measure(in, report, {{kvn::CompressionMode::Fast, in.data.size()}});
}
// "max" on 1 MB of the file, "balanced" on 100 kB: each shape costs per
// declared MB what the honest decode of its mode costs per MB, times the
// multiple the row gives.
void hostile_cm(const BenchInput& in, Report& report) {
  measure(in, report, {{kvn::CompressionMode::Max, 1000000}, {kvn::CompressionMode::Balanced, 100000}});
}

}  // namespace

KELVANE_BENCH_CASE("hostile", hostile);
KELVANE_SLOW_BENCH_CASE("hostile-cm", hostile_cm);

}  // namespace kelvane::bench
