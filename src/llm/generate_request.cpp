// The body of a generation request, whole or as it is sent.
#include <algorithm>
#include <cstring>

#include "base/json_write.hpp"
#include "llm/stream.hpp"

namespace morvek::llm {
namespace {

// The prompt is escaped this much at a time: a few system calls' worth, however long it is.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

GenerateRequestBody::GenerateRequestBody(std::string_view model, std::string_view prompt,
                                         bool stream)
    : prompt_(prompt) {
  head_ = "{";
  base::append_json_string(head_, "model");
  head_ += ':';
  base::append_json_string(head_, model);
  head_ += ',';
  base::append_json_string(head_, "prompt");
  head_ += ":\"";
  tail_ = "\",";
  base::append_json_string(tail_, "stream");
  tail_ += stream ? ":true}\n" : ":false}\n";
  // Its length is known only by escaping it: once, a piece at a time, kept by no one.
  std::string scratch;
  for (std::size_t at = 0; at < prompt_.size(); size_ += scratch.size()) {
    scratch.clear();
    at = base::append_json_escaped(scratch, prompt_, at, kPiece);
  }
  size_ += head_.size() + tail_.size();
  restart();
}

void GenerateRequestBody::restart() {
  part_ = Part::kHead;
  next_ = 0;
  piece_ = head_;
  taken_ = 0;
}

// The next part into piece_, once the last is read.
void GenerateRequestBody::refill() {
  piece_.clear();
  taken_ = 0;
  if (part_ == Part::kHead) part_ = Part::kPrompt;
  if (part_ == Part::kPrompt && next_ < prompt_.size()) {
    next_ = base::append_json_escaped(piece_, prompt_, next_, kPiece);
    return;
  }
  if (part_ == Part::kPrompt) {
    part_ = Part::kTail;
    piece_ = tail_;
    return;
  }
  part_ = Part::kDone;
}

std::size_t GenerateRequestBody::read(std::span<char> out) {
  std::size_t written = 0;
  while (written < out.size() && part_ != Part::kDone) {
    if (taken_ == piece_.size()) {
      refill();
      continue;
    }
    const std::size_t n = std::min(out.size() - written, piece_.size() - taken_);
    std::memcpy(out.data() + written, piece_.data() + taken_, n);
    taken_ += n;
    written += n;
  }
  return written;
}

std::string encode_generate_request(const ollamaGenerateRequest& request) {
  GenerateRequestBody body(request.Model, request.Prompt, request.Stream);
  std::string out(static_cast<std::size_t>(body.size()), '\0');
  const std::size_t n = body.read(out);
  out.resize(n);
  return out;
}

}  // namespace morvek::llm
