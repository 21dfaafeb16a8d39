// fake-ollama PORT: the fake Ollama server on 127.0.0.1:PORT, for demos and manual
// trials of morvek without real models. Runs until SIGINT or SIGTERM.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "support/fake_ollama.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::Generation;

// Word-sized pieces, each space leading its word, as a model's tokens come.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pieces.empty() || (text[i] == ' ' && text[i - 1] != ' ')) pieces.emplace_back();
    pieces.back() += text[i];
  }
  return pieces;
}

// A friendly answer that echoes the prompt, paced so the streaming shows.
Generation echo(const std::string& model, const std::string& prompt) {
  const std::string text = fmt::format(
      "Hello from {}! You asked: \"{}\". I am a stand-in model, so this is all I can say, "
      "but every word of it arrived in its own piece.",
      model.empty() ? "a fake model" : model, prompt);
  Generation gen;
  gen.pieces = split_words(text);
  gen.prompt_eval_count = static_cast<std::int64_t>(split_words(prompt).size()) + 1;
  gen.eval_count = static_cast<std::int64_t>(gen.pieces.size());
  gen.piece_delay = std::chrono::milliseconds(60);
  return gen;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::uint16_t> port = argc == 2 ? parse_port(argv[1]) : std::nullopt;
  if (!port) {
    fmt::print(stderr, "usage: fake-ollama PORT\n");
    return 2;
  }
  try {
    // Handlers go in before the line is printed, so a harness that waits for the
    // line and then signals always gets a clean stop.
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int) {});

    FakeOllama fake(*port);
    fake.set_models({"mistral:7b", "llama3:8b", "qwen2.5-coder:1.5b"});
    fake.set_generator(echo);
    fmt::print("fake-ollama listening on 127.0.0.1:{}\n", fake.port());
    std::fflush(stdout);  // stdout may be a pipe to a harness waiting for the line
    io.run();
  } catch (const boost::system::system_error& e) {
    fmt::print(stderr, "fake-ollama: cannot listen on 127.0.0.1:{}: {}\n", *port,
               e.code().message());
    return 1;
  }
  return 0;
}
