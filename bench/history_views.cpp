// history_views MORVEK_PID ENTRIES: fills morvek's history through its own routes, ENTRIES
// prompts of 1 kB whose answers are 8 kB, from a fake Ollama on 11434 (morvek's default), then
// times one view of the history, 8 views at once, and a prompt alone and beside 8 views.
// Each memory figure is morvek's peak resident size (VmHWM, reset before each phase) over its
// resident size once the history is filled.
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fake_ollama/fake_ollama.hpp"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One request on a fresh connection, read to its close; the answer's size, 0 on failure.
std::size_t exchange(const std::string& request) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), 4568}, ec);
  if (ec) return 0;
  net::write(socket, net::buffer(request), ec);
  // Read and dropped as it comes, so that the client's own copies are not timed.
  std::array<char, 256 * 1024> buffer;
  std::size_t total = 0;
  bool ok = false;
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(buffer), ec);
    if (total == 0) ok = std::string_view(buffer.data(), n).starts_with("HTTP/1.1 200 ");
    total += n;
    if (ec) break;
  }
  return ok ? total : 0;
}

const std::string kView =
    "GET /api/llm/history HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

std::string prompt_request(char letter) {
  const std::string body = "prompt=" + std::string(1000, letter);
  return "POST /api/llm/query HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

long kib(int pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name == std::string(key) + ":") {
      status >> value;
      return value;
    }
  }
  return -1;
}

void reset_peak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Runs n views at once; the slowest one's time.
double views_at_once(int n) {
  std::vector<std::future<double>> views;
  for (int i = 0; i < n; ++i) {
    views.push_back(std::async(std::launch::async, [] {
      const auto start = Clock::now();
      return exchange(kView) > 0 ? ms(Clock::now() - start) : -1.0;
    }));
  }
  double worst = 0;
  for (auto& v : views) worst = std::max(worst, v.get());
  return worst;
}

double timed_prompt() {
  const auto start = Clock::now();
  return exchange(prompt_request('q')) > 0 ? ms(Clock::now() - start) : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: history_views MORVEK_PID ENTRIES\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const int entries = std::atoi(argv[2]);
  morvek::testing::FakeOllama fake(11434);
  fake.set_generation(std::vector<std::string>(8, std::string(1000, 'a')), 1000, 8000);

  const auto fill_start = Clock::now();
  std::vector<std::thread> fillers;
  for (int t = 0; t < 8; ++t) {
    fillers.emplace_back([&, t] {
      for (int i = t; i < entries; i += 8) exchange(prompt_request(static_cast<char>('a' + t)));
    });
  }
  for (auto& f : fillers) f.join();
  const long filled = kib(pid, "VmRSS");
  std::printf("filled %d entries in %.1f s; morvek resident %ld MiB\n", entries,
              ms(Clock::now() - fill_start) / 1000, filled / 1024);

  reset_peak(pid);
  const auto one_start = Clock::now();
  const std::size_t page = exchange(kView);
  std::printf("one view: %.0f ms, %zu bytes, peak +%ld MiB\n", ms(Clock::now() - one_start), page,
              (kib(pid, "VmHWM") - filled) / 1024);

  reset_peak(pid);
  const double worst = views_at_once(8);
  std::printf("8 views at once: slowest %.0f ms, peak +%ld MiB\n", worst,
              (kib(pid, "VmHWM") - filled) / 1024);

  const double alone = timed_prompt();
  auto beside_views = std::async(std::launch::async, [] { return views_at_once(8); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the views under way first
  const double beside = timed_prompt();
  beside_views.get();
  std::printf("a prompt alone: %.1f ms; beside 8 views: %.1f ms\n", alone, beside);
  return page > 0 && worst > 0 && alone > 0 && beside > 0 ? 0 : 1;
}
