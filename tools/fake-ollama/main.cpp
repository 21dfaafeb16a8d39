// fake-ollama PORT [--script FILE]: the fake Ollama server on 127.0.0.1:PORT, for demos
// and manual trials of morvek without real models, and for the browser tests, which
// script its models, answers and error replies with a JSON file. Runs until SIGINT or
// SIGTERM.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include "fake_ollama/fake_ollama.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::Generation;
using morvek::testing::Reply;
namespace json = boost::json;

// Word-sized pieces, each space leading its word, as a model's tokens come.
[[nodiscard]] std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pieces.empty() || (text[i] == ' ' && text[i - 1] != ' ')) pieces.emplace_back();
    pieces.back() += text[i];
  }
  return pieces;
}

// A friendly answer that echoes the prompt, paced so the streaming shows.
[[nodiscard]] Generation echo(const std::string& model, const std::string& prompt) {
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

// What a script file asks for; anything it leaves out keeps the demo's behaviour.
struct Script {
  std::optional<std::vector<std::string>> models;
  std::optional<Generation> generation;  // streamed for every prompt instead of the echo
  std::map<std::string, Reply> replies;  // by exact path, e.g. "/api/tags" or "/bad/api/generate"
};

// The strings of an array member; false when the member is there but is not one.
[[nodiscard]] bool read_strings(const json::object& o, const char* key,
                                std::optional<std::vector<std::string>>& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  out.emplace();
  for (const json::value& item : v->get_array()) {
    if (!item.is_string()) return false;
    out->emplace_back(item.get_string());
  }
  return true;
}

[[nodiscard]] bool read_int(const json::object& o, const char* key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return true;
  if (!v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

[[nodiscard]] bool read_string(const json::object& o, const char* key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

// {"status": 500, "reason": "...", "content_type": "...", "body": "..."}: the body goes out
// as one chunk.
[[nodiscard]] std::optional<Reply> read_reply(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  Reply reply;
  std::int64_t status = reply.status;
  std::string body;
  if (!read_int(o, "status", status) || status < 100 || status > 999 ||
      !read_string(o, "reason", reply.reason) ||
      !read_string(o, "content_type", reply.content_type) || !read_string(o, "body", body)) {
    return std::nullopt;
  }
  reply.status = static_cast<int>(status);
  if (!body.empty()) reply.chunks.push_back({body, {}});
  return reply;
}

// The script in the file, or the reason it cannot be used.
[[nodiscard]] std::optional<Script> read_script(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot open the file";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  const json::value root = json::parse(text.str(), ec);
  if (ec) {
    why = "not JSON: " + ec.message();
    return std::nullopt;
  }
  why =
      "expected {\"models\": [text], \"pieces\": [text], \"prompt_eval_count\": n, "
      "\"eval_count\": n, \"replies\": {path: {status, reason, content_type, body}}}";
  if (!root.is_object()) return std::nullopt;
  const json::object& o = root.get_object();
  Script script;
  std::optional<std::vector<std::string>> pieces;
  if (!read_strings(o, "models", script.models) || !read_strings(o, "pieces", pieces)) {
    return std::nullopt;
  }
  if (pieces) {
    Generation gen;
    gen.pieces = std::move(*pieces);
    if (!read_int(o, "prompt_eval_count", gen.prompt_eval_count) ||
        !read_int(o, "eval_count", gen.eval_count)) {
      return std::nullopt;
    }
    script.generation = std::move(gen);
  }
  if (const json::value* replies = o.if_contains("replies")) {
    if (!replies->is_object()) return std::nullopt;
    for (const auto& [reply_path, entry] : replies->get_object()) {
      std::optional<Reply> reply = read_reply(entry);
      if (!reply) return std::nullopt;
      script.replies.emplace(std::string(reply_path), std::move(*reply));
    }
  }
  return script;
}

[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const bool scripted = argc == 4 && std::string_view(argv[2]) == "--script";
  const std::optional<std::uint16_t> port =
      argc == 2 || scripted ? parse_port(argv[1]) : std::nullopt;
  if (!port) {
    fmt::print(stderr, "usage: fake-ollama PORT [--script FILE.json]\n");
    return 2;
  }
  std::optional<Script> script;
  if (scripted) {
    std::string why;
    script = read_script(argv[3], why);
    if (!script) {
      fmt::print(stderr, "fake-ollama: bad script {}: {}\n", argv[3], why);
      return 2;
    }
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
    if (script) {
      if (script->models) fake.set_models(*script->models);
      if (script->generation) {
        fake.set_generator(
            [gen = *script->generation](const std::string&, const std::string&) { return gen; });
      }
      for (const auto& [path, reply] : script->replies) fake.set_reply(path, reply);
    }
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
