// Form bodies and queries. The input is "method\ncontent type\nquery\nbody":
// whatever it holds, parsing reads inside it, a multipart value is a part of
// the body, and a body over its limit gives no fields. Independently, random
// field pairs written by a standard encoder read back as the same pairs.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.hpp"
#include "http/form.hpp"

namespace {
using namespace morvek::http;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A copy in a heap block of exactly its size, so a read past it is caught.
class Exact {
 public:
  explicit Exact(std::string_view text) : bytes_(std::make_unique<char[]>(text.size())) {
    if (!text.empty()) std::memcpy(bytes_.get(), text.data(), text.size());
    view_ = {bytes_.get(), text.size()};
  }
  std::string_view view() const { return view_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::string_view view_;
};

// The next line of the input, or the rest of it when no line feed follows.
std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

void check_parsed(std::string_view method, std::string_view content_type, std::string_view query,
                  std::string_view body) {
  const FormValues form = take_request_form(method, content_type, query, std::string(body));
  // What the fields hold was counted, before they were read, as no less.
  FUZZ_CHECK(form_memory(form) <= form_memory_bound(content_type, query, body));
  const std::string boundary = multipart_boundary(content_type);
  if (!boundary.empty() && body.size() <= kMaxMultipartBody) {
    const FormValues parts = parse_multipart(body, boundary);
    for (const auto& [name, value] : parts.fields) {
      FUZZ_CHECK(!name.empty() && body.find(value) != std::string_view::npos);
    }
    // Taking the largest value in place leaves every field as a copy reads it.
    FormValues want = parse_urlencoded(query);
    want.append(FormValues(parts));
    FUZZ_CHECK(form.fields == want.fields);
  }
  // The query's fields are always there, in their order, after any body fields.
  const FormValues from_query = parse_urlencoded(query);
  FUZZ_CHECK(form.fields.size() >= from_query.fields.size());
  FUZZ_CHECK(from_query.fields.empty() ||
             std::search(form.fields.begin(), form.fields.end(), from_query.fields.begin(),
                         from_query.fields.end()) != form.fields.end());
}

// The same request with its body grown past the limit of its type: the body,
// then fields up to one byte over. The buffer is made once and restored after
// each use, so every input sees the same filler.
void check_limit(std::string_view content_type, std::string_view query, std::string_view body) {
  static std::string buffer = [] {
    std::string filler;
    filler.reserve(kMaxMultipartBody + 1);
    while (filler.size() <= kMaxMultipartBody) filler += "a=b&";
    filler.resize(kMaxMultipartBody + 1);
    return filler;
  }();
  if (body.size() > kMaxFormBody) return;  // already over with no help
  const bool multipart = !multipart_boundary(content_type).empty();
  const std::size_t over = (multipart ? kMaxMultipartBody : kMaxFormBody) + 1;
  const std::string saved = buffer.substr(0, body.size());
  buffer.replace(0, body.size(), body);
  const std::string_view big = std::string_view(buffer).substr(0, over);
  const FormValues form = take_request_form("POST", content_type, query, std::string(big));
  buffer.replace(0, saved.size(), saved);
  FUZZ_CHECK(form.fields == parse_urlencoded(query).fields);
}

// application/x-www-form-urlencoded as browsers write it.
std::string urlencode(const Pairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (std::isalnum(u) != 0 || c == '*' || c == '-' || c == '.' || c == '_') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

// multipart/form-data as browsers write it, with a file part that is no field.
std::string multipart_encode(const Pairs& pairs, std::string_view boundary) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    out.append("--").append(boundary).append("\r\n");
    out.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    out.append(value).append("\r\n");
  }
  out.append("--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n");
  out.append("Content-Type: text/plain\r\n\r\nfile bytes\r\n");
  out.append("--").append(boundary).append("--\r\n");
  return out;
}

// A name a browser sends unchanged inside its quotes: the bytes a quoted-string holds as they
// are (RFC 9110 §5.6.4), so no quote, backslash or control byte.
std::string plain_name(std::string name) {
  std::erase_if(name, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || (u < 0x20 && c != '\t') || u == 0x7f;
  });
  return name.empty() ? std::string("f") : name;
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  Pairs pairs;
  while (provider.remaining_bytes() > 0 && pairs.size() < 16) {
    std::string name = provider.ConsumeRandomLengthString(32);
    pairs.emplace_back(std::move(name), provider.ConsumeRandomLengthString(128));
  }
  const std::string encoded = urlencode(pairs);
  FUZZ_CHECK(parse_urlencoded(encoded).fields == pairs);
  FUZZ_CHECK(take_request_form("GET", "", encoded, "").fields == pairs);
  FUZZ_CHECK(
      take_request_form("POST", "application/x-www-form-urlencoded", "", std::string(encoded))
          .fields == pairs);

  // Boundary characters as multipart allows them, drawn from the same input.
  static constexpr std::string_view kBoundaryChars =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?";
  std::string boundary = "b";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const char c : input.substr(0, 40)) {
    boundary += kBoundaryChars[static_cast<unsigned char>(c) % kBoundaryChars.size()];
  }
  for (auto& [name, value] : pairs) name = plain_name(name);
  const std::string dash_boundary = "--" + boundary;
  for (const auto& [name, value] : pairs) {
    if (value.find(dash_boundary) != std::string::npos) return;  // an encoder picks another
  }
  const std::string body = multipart_encode(pairs, boundary);
  const std::string content_type = "multipart/form-data; boundary=\"" + boundary + "\"";
  FUZZ_CHECK(parse_multipart(body, boundary).fields == pairs);
  FUZZ_CHECK(take_request_form("POST", content_type, "", std::string(body)).fields == pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const Exact method(take_line(rest));
  const Exact content_type(take_line(rest));
  const Exact query(take_line(rest));
  // The body is the tail of libFuzzer's own buffer: a read past it is caught.
  const std::string_view body = rest;
  check_parsed(method.view(), content_type.view(), query.view(), body);
  check_limit(content_type.view(), query.view(), body);
  check_round_trip(data, size);
  return 0;
}
