// memory_floods MODE PORT [ARGS]: what a client can make morvek on 127.0.0.1:PORT hold, one
// flood a run; the script reads morvek's memory around it.
//   prompts PORT COUNT BYTES   COUNT multipart prompts of BYTES bytes of 0x01 at once, to a
//                              fake model server in this process that reads each whole
//   heads PORT COUNT SECONDS   COUNT connections each send a head of about 1 MB that never
//                              ends, held SECONDS while "/" is requested every 100 ms
//   crawl PORT                 posts that crawl while holding memory, and a selection and a
//                              prompt of 10 kB timed beside them
// Fails when a flood's own prompt, a selection or a "/" is not answered; timings, and the
// prompt beside the crawlers, are only printed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "clients.hpp"
#include "fake_ollama/fake_ollama.hpp"

namespace {

using bench::Clock;
using bench::ms;
using bench::tcp;
namespace net = bench::net;
using net::awaitable;
using net::use_awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kBoundary = "bench-boundary";

// The flood's connections, served on a thread of their own until stopped.
class Loop {
 public:
  Loop() : work_(net::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Loop() { stop(); }
  net::io_context& io() { return io_; }
  void spawn(awaitable<void> task) { net::co_spawn(io_, std::move(task), net::detached); }
  template <class T>
  T run(awaitable<T> task) {
    return net::co_spawn(io_, std::move(task), net::use_future).get();
  }
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;  // last: it runs once the rest is built
};

// One connection of a flood: what it sent, and whether the server ended it.
struct Client {
  explicit Client(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::atomic<std::size_t> sent = 0;
  std::atomic<bool> sent_quickly = false;  // the part sent at once has gone
  Clock::time_point last_sent{};
  std::string answer;
  std::optional<Clock::time_point> closed;  // when the server ended the connection
};

// Reads what the server sends until it ends the connection.
awaitable<void> watch(Client& c) {
  boost::system::error_code ec;
  co_await net::async_read(c.socket, net::dynamic_buffer(c.answer),
                           net::redirect_error(use_awaitable, ec));
  c.closed = Clock::now();
}

// Sends the first `quickly` bytes at once, then one byte every 2 s.
awaitable<void> drip(Client& c, std::string_view bytes, std::size_t quickly) {
  boost::system::error_code ec;
  while (c.sent < quickly && !ec) {
    c.sent +=
        co_await c.socket.async_write_some(net::buffer(bytes.substr(c.sent, quickly - c.sent)),
                                           net::redirect_error(use_awaitable, ec));
  }
  c.last_sent = Clock::now();
  c.sent_quickly = true;
  net::steady_timer timer(c.socket.get_executor());
  while (c.sent < bytes.size() && !ec) {
    timer.expires_after(2s);
    co_await timer.async_wait(net::redirect_error(use_awaitable, ec));
    c.sent += co_await net::async_write(c.socket, net::buffer(bytes.substr(c.sent, 1)),
                                        net::redirect_error(use_awaitable, ec));
    c.last_sent = Clock::now();
  }
}

// One request on a fresh connection, read to the server's close; "" when it cannot connect. An
// answer sent before the whole request went is still read.
awaitable<std::string> ask(tcp::endpoint server, std::string_view request) {
  tcp::socket socket(co_await net::this_coro::executor);
  boost::system::error_code ec;
  co_await socket.async_connect(server, net::redirect_error(use_awaitable, ec));
  if (ec) co_return std::string();
  co_await net::async_write(socket, net::buffer(request), net::redirect_error(use_awaitable, ec));
  std::string answer;
  co_await net::async_read(socket, net::dynamic_buffer(answer),
                           net::redirect_error(use_awaitable, ec));
  co_return answer;
}

struct Answer {
  std::string text;  // "" when none came in time
  double ms = 0;
};

// ask() within a time limit, timed from its start.
awaitable<Answer> timed(tcp::endpoint server, std::string_view request,
                        std::chrono::seconds limit) {
  using namespace net::experimental::awaitable_operators;
  const auto start = Clock::now();
  net::steady_timer timer(co_await net::this_coro::executor, limit);
  auto outcome = co_await (ask(server, request) || timer.async_wait(use_awaitable));
  Answer answer{.ms = ms(Clock::now() - start)};
  if (outcome.index() == 0) answer.text = std::get<0>(std::move(outcome));
  co_return answer;
}

// A form value's bytes as application/x-www-form-urlencoded writes them.
std::string form_escaped(std::string_view value) {
  std::string out;
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string selection(unsigned short port, std::string_view host, std::string_view model) {
  const std::string body = "host=" + form_escaped(host) + "&model=" + form_escaped(model);
  return bench::same_site_post(port, "/api/llm/select", "application/x-www-form-urlencoded",
                               bench::content_length(body.size())) +
         body;
}

// The start of a multipart body whose one field is the prompt.
std::string prompt_part() {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n";
}

std::string multipart_type() { return "multipart/form-data; boundary=" + std::string(kBoundary); }

// ---- prompts

// A fake model server that checks each prompt arrived whole and answers a short generation.
class WholePrompts {
 public:
  explicit WholePrompts(std::size_t bytes) {
    fake_.set_generator([this, bytes](const std::string&, const std::string& prompt) {
      const bool whole = prompt.size() == bytes &&
                         std::all_of(prompt.begin(), prompt.end(), [](char c) { return c == 1; });
      if (whole) ++whole_;
      return morvek::testing::Generation{
          .pieces = {"read ", whole ? "whole" : "cut"}, .prompt_eval_count = 1, .eval_count = 2};
    });
  }
  std::string url() const { return fake_.base_url(); }
  int whole() const { return whole_; }

 private:
  morvek::testing::FakeOllama fake_;
  std::atomic<int> whole_ = 0;
};

int prompts(unsigned short port, std::size_t count, std::size_t bytes) {
  const tcp::endpoint server = bench::local(port);
  WholePrompts model_server(bytes);
  if (bench::status_of(bench::round_trip(server, selection(port, model_server.url(), "bench"))) !=
      303) {
    std::fprintf(stderr, "memory_floods: the model server could not be selected\n");
    return 1;
  }
  const std::string body =
      prompt_part() + std::string(bytes, '\x01') + "\r\n--" + std::string(kBoundary) + "--\r\n";
  const std::string request = bench::same_site_post(port, "/api/llm/query", multipart_type(),
                                                    bench::content_length(body.size())) +
                              body;
  Loop loop;
  std::vector<std::future<Answer>> pending;
  for (std::size_t i = 0; i < count; ++i) {
    pending.push_back(net::co_spawn(loop.io(), timed(server, request, 120s), net::use_future));
  }
  std::map<int, int> statuses;
  double slowest = 0;
  std::size_t generated = 0;
  for (auto& p : pending) {
    const Answer a = p.get();
    ++statuses[bench::status_of(a.text)];
    slowest = std::max(slowest, a.ms);
    if (a.text.find("read whole") != std::string::npos) ++generated;
  }
  std::printf("answers:");
  for (const auto& [status, n] : statuses) std::printf(" %d ×%d", status, n);
  std::printf(", the slowest in %.1f s\n", slowest / 1000);
  std::printf("answers with the generation: %zu of %zu; prompts the model server read whole: %d\n",
              generated, count, model_server.whole());
  return generated == count ? 0 : 1;
}

// ---- heads

// A head of about 1 MB that never ends: the blank line never comes.
std::string endless_head(unsigned short port) {
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (int n = 1; n <= 98; ++n) {
    head += "X-Pad-" + std::to_string(n) + ": " + std::string(10'000, 'a') + "\r\n";
  }
  return head;
}

int heads(unsigned short port, std::size_t count, int seconds) {
  bench::raise_descriptor_limit();
  const tcp::endpoint server = bench::local(port);
  const std::string head = endless_head(port);
  Loop loop;
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    auto c = std::make_unique<Client>(loop.io());
    boost::system::error_code ec;
    c->socket.connect(server, ec);
    if (ec) break;
    loop.spawn(drip(*c, head, head.size()));
    loop.spawn(watch(*c));
    clients.push_back(std::move(c));
  }
  bench::Probes probes(server);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  probes.stop();
  loop.stop();

  std::size_t sent = 0, closed = 0;
  for (const auto& c : clients) {
    sent += c->sent;
    if (c->closed) ++closed;
  }
  std::printf("%zu of %zu connections, each a head of %zu bytes, held %d s\n", clients.size(),
              count, head.size(), seconds);
  std::printf("bytes the sockets took: %zu MiB of %zu MiB; connections the server closed: %zu\n",
              sent >> 20, (clients.size() * head.size()) >> 20, closed);
  probes.print();
  return clients.size() == count && probes.failed() == 0 ? 0 : 1;
}

// ---- crawl

constexpr std::size_t kCrawlerBody = 32u << 20;  // the largest multipart body whose fields count
constexpr std::size_t kQuickly = 30u << 20;

struct Crawler {
  const char* name;
  std::unique_ptr<Client> client;
};

// Starts a connection that sends `bytes`, the first `quickly` of them at once, then crawls.
Crawler crawl(Loop& loop, const tcp::endpoint& server, const char* name, std::string_view bytes,
              std::size_t quickly) {
  auto c = std::make_unique<Client>(loop.io());
  c->socket.connect(server);
  loop.spawn(drip(*c, bytes, quickly));
  loop.spawn(watch(*c));
  return {name, std::move(c)};
}

void print_answer(const char* when, const Answer& a) {
  const int status = bench::status_of(a.text);
  if (status == 0) {
    std::printf("%s: no answer in %.0f ms\n", when, a.ms);
  } else {
    std::printf("%s: answered %d in %.1f ms\n", when, status, a.ms);
  }
}

void print_crawler(const Crawler& c, Clock::time_point began) {
  const Client& client = *c.client;
  if (!client.closed) {
    std::printf("%s: open, %zu bytes sent\n", c.name, client.sent.load());
    return;
  }
  const int status = bench::status_of(client.answer);
  std::printf(
      "%s: closed by the server %.1f s into the run, %.1f s after its last byte; %zu "
      "bytes sent; answer %s\n",
      c.name, ms(*client.closed - began) / 1000, ms(*client.closed - client.last_sent) / 1000,
      client.sent.load(), status == 0 ? "none" : std::to_string(status).c_str());
}

int crawling(unsigned short port) {
  const tcp::endpoint server = bench::local(port);
  const std::string part = prompt_part();
  const std::string large = bench::same_site_post(port, "/api/llm/query", multipart_type(),
                                                  bench::content_length(kCrawlerBody)) +
                            part + std::string(kCrawlerBody - part.size(), 'a');
  const std::string chunked = bench::same_site_post(port, "/api/llm/query", multipart_type(),
                                                    "Transfer-Encoding: chunked") +
                              "1000000\r\n" + part + std::string(1 << 20, 'a');
  const std::string declared =
      bench::same_site_post(port, "/api/llm/query", "application/x-www-form-urlencoded",
                            bench::content_length(10u << 20));
  const std::string select = selection(port, "http://127.0.0.1:11434", "x");
  // A prompt of a usual size, yet past the fair share: it needs memory the crawlers may hold.
  const std::string small_body = "prompt=" + std::string(10'000, 'a');
  const std::string small_prompt =
      bench::same_site_post(port, "/api/llm/query", "application/x-www-form-urlencoded",
                            bench::content_length(small_body.size())) +
      small_body;

  Loop loop;
  const auto began = Clock::now();
  std::vector<Crawler> crawlers;
  // The large one first, so that its 30 MiB are read before the others ask for memory.
  crawlers.push_back(crawl(loop, server, "(c) multipart, 30 MiB then a byte every 2 s", large,
                           large.size() - kCrawlerBody + kQuickly));
  const Client& c = *crawlers.back().client;
  while (!c.sent_quickly && Clock::now() - began < 60s) std::this_thread::sleep_for(10ms);
  std::printf("(c) sent %zu MiB in %.1f s\n", c.sent >> 20, ms(Clock::now() - began) / 1000);
  const std::size_t chunked_head = chunked.find("\r\n\r\n") + 4;
  crawlers.push_back(
      crawl(loop, server, "(a) chunked multipart, a byte every 2 s", chunked, chunked_head));
  for (int i = 0; i < 3; ++i) {
    crawlers.push_back(
        crawl(loop, server, "(b) declares 10 MiB, sends none", declared, declared.size()));
  }
  std::this_thread::sleep_for(100ms);  // every head read
  const auto first_at = Clock::now();
  const Answer first = loop.run(timed(server, select, 30s));
  print_answer("a selection beside them", first);
  print_answer("a prompt of 10 kB beside them", loop.run(timed(server, small_prompt, 10s)));
  std::this_thread::sleep_until(first_at + 12s);
  const Answer second = loop.run(timed(server, select, 30s));
  print_answer("a selection 12 s later", second);
  loop.stop();
  for (const Crawler& crawler : crawlers) print_crawler(crawler, began);
  return bench::status_of(first.text) != 0 && bench::status_of(second.text) != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto port = static_cast<unsigned short>(argc > 2 ? std::atoi(argv[2]) : 0);
  if (mode == "prompts" && argc == 5) {
    return prompts(port, std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  if (mode == "heads" && argc == 5) {
    return heads(port, std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  if (mode == "crawl" && argc == 3) return crawling(port);
  std::fprintf(stderr,
               "usage: memory_floods prompts PORT COUNT BYTES | heads PORT COUNT SECONDS | "
               "crawl PORT\n");
  return 2;
}
