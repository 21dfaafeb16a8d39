// The bytes of Ollama's answers: generation lines and the model list.
#include <cstdint>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "fake_ollama/fake_ollama.hpp"

namespace morvek::testing {
namespace {

// Builds the JSON text of the fake's answers from the caller's arguments and fixed values, so
// equal arguments give equal bytes. piece_line() and final_line() each return one object ended by
// a line feed, told apart by done; tags_body() returns a single object without a line feed and
// takes each model's digest from digest_of().
constexpr const char* kCreatedAt = "2024-05-01T12:00:00.123456Z";

// A stable, distinct digest per name, shaped like the real one (64 hex digits).
[[nodiscard]] std::string digest_of(const std::string& name) {
  std::string out;
  // Each round hashes the whole name with 64-bit FNV-1a from a different start and yields 16
  // digits, so four rounds give 64.
  for (std::uint64_t salt = 0; salt < 4; ++salt) {
    std::uint64_t h = 14695981039346656037ull ^ salt;
    // Unsigned, so a byte above 127 is not sign-extended into the high bits of h.
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    out += fmt::format("{:016x}", h);
  }
  return out;
}

}  // namespace

std::string FakeOllama::piece_line(const std::string& model, const std::string& piece) {
  boost::json::object o;
  o["model"] = model;
  o["created_at"] = kCreatedAt;
  o["response"] = piece;
  o["done"] = false;
  // Serializing escapes line feeds within piece, so the one added here is the only one in the
  // line.
  return boost::json::serialize(o) + "\n";
}

std::string FakeOllama::final_line(const std::string& model, std::int64_t prompt_eval_count,
                                   std::int64_t eval_count, const std::string& response) {
  boost::json::object o;
  o["model"] = model;
  o["created_at"] = kCreatedAt;
  o["response"] = response;
  o["done"] = true;
  o["done_reason"] = "stop";
  o["context"] = boost::json::array{1, 2, 3};
  o["total_duration"] = 123456789;
  o["load_duration"] = 1234567;
  o["prompt_eval_count"] = prompt_eval_count;
  o["prompt_eval_duration"] = 2345678;
  o["eval_count"] = eval_count;
  o["eval_duration"] = 3456789;
  return boost::json::serialize(o) + "\n";
}

std::string FakeOllama::tags_body(const std::vector<std::string>& names) {
  boost::json::array models;
  for (const std::string& name : names) {
    boost::json::object details;
    details["parent_model"] = "";
    details["format"] = "gguf";
    details["family"] = "llama";
    details["families"] = boost::json::array{"llama"};
    details["parameter_size"] = "7B";
    details["quantization_level"] = "Q4_0";
    boost::json::object m;
    m["name"] = name;
    m["model"] = name;
    m["modified_at"] = kCreatedAt;
    m["size"] = 4109865159;
    m["digest"] = digest_of(name);
    m["details"] = std::move(details);
    models.push_back(std::move(m));
  }
  // An empty list of names gives {"models":[]}.
  boost::json::object body;
  body["models"] = std::move(models);
  return boost::json::serialize(body);
}

}  // namespace morvek::testing
