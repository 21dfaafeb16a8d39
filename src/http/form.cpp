#include "http/form.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "http/detail/request_grammar.hpp"
#include "http/request.hpp"

namespace morvek::http {
namespace {

// A media type (lower case) and its parameters (names in lower case).
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

using Field = std::pair<std::string, std::string>;

// What an allocation costs beyond its bytes (the allocator's header and rounding).
constexpr std::size_t kAllocationCost = 16;
// A field's slots in the list (which holds up to twice its size, three times while it
// grows) and an allocation for each of its two texts.
constexpr std::size_t kFieldCost = 3 * sizeof(Field) + 2 * kAllocationCost;

// Parses `type; name=value; name="quoted \"value\""`; nullopt when the
// parameter list is malformed or a name repeats.
std::optional<MediaType> parse_media_type(std::string_view header) {
  MediaType out;
  const std::size_t semi = header.find(';');
  out.type = media_type(header);
  if (out.type.empty()) return std::nullopt;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi);
  while (true) {
    rest = base::trim_blanks(rest);
    if (rest.empty()) return out;
    if (rest.front() != ';') return std::nullopt;
    rest = base::trim_blanks(rest.substr(1));
    // A trailing ';' with nothing after it is common and harmless.
    if (rest.empty()) return out;

    std::size_t n = 0;
    while (n < rest.size() && base::is_token_char(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string name = base::ascii_lower(rest.substr(0, n));
    rest = base::trim_blanks(rest.substr(n));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = base::trim_blanks(rest.substr(1));

    std::string value;
    if (rest.starts_with('"')) {
      const auto quoted = detail::read_quoted_string(rest, &value);
      if (!quoted) return std::nullopt;
      rest.remove_prefix(*quoted);
    } else {
      std::size_t len = 0;
      while (len < rest.size() && base::is_token_char(rest[len])) ++len;
      if (len == 0) return std::nullopt;
      value = rest.substr(0, len);
      rest.remove_prefix(len);
    }
    if (out.param(name) != nullptr) return std::nullopt;
    out.params.emplace_back(std::move(name), std::move(value));
  }
}

// Splits a pair at its first '='; none when the pair counts for nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_pair(std::string_view pair) {
  // ';' once separated pairs too; a pair holding one is ambiguous, so it is dropped
  // rather than guessed at.
  if (pair.empty() || pair.find(';') != std::string_view::npos) return std::nullopt;
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::pair(pair, std::string_view());
  return std::pair(pair.substr(0, eq), pair.substr(eq + 1));
}

std::optional<Field> decode_pair(std::string_view pair) {
  const auto raw = split_pair(pair);
  if (!raw) return std::nullopt;
  Field field;
  if (!percent_decode(raw->first, field.first, true) ||
      !percent_decode(raw->second, field.second, true)) {
    return std::nullopt;
  }
  return field;
}

// Where the largest value of a form-encoded text lies: (pair start, pair size).
std::pair<std::size_t, std::size_t> largest_pair(std::string_view text) {
  std::pair<std::size_t, std::size_t> best{0, 0};
  for (std::size_t start = 0;;) {
    const std::size_t amp = text.find('&', start);
    const std::size_t end = amp == std::string_view::npos ? text.size() : amp;
    if (end - start > best.second) best = {start, end - start};
    if (amp == std::string_view::npos) return best;
    start = amp + 1;
  }
}

// parse_urlencoded for a body that is no longer needed: a value that makes up most of
// it is decoded in place and keeps the body's memory, so it costs its bytes once.
FormValues take_urlencoded(std::string text) {
  const auto [start, size] = largest_pair(text);
  const std::string_view all = text;
  const auto raw = split_pair(all.substr(start, size));
  if (!raw || raw->second.size() < text.size() / 2) return parse_urlencoded(text);
  FormValues out = parse_urlencoded(all.substr(0, start));
  FormValues after = parse_urlencoded(all.substr(start + size));
  std::string key;
  if (out.fields.size() < kMaxFormFields && percent_decode(raw->first, key, true)) {
    if (const auto length = percent_decode_to(raw->second, text.data(), true)) {
      text.resize(*length);
      out.fields.emplace_back(std::move(key), std::move(text));
    }
  }
  after.fields.resize(std::min(after.fields.size(), kMaxFormFields - out.fields.size()));
  out.append(std::move(after));
  return out;
}

// The line starting at pos without its CRLF or LF; pos moves past the line
// end. nullopt when no line end follows.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(pos, nl - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = nl + 1;
  return line;
}

// Whether the line is the delimiter "--boundary" with optional trailing
// blanks (the transport padding multipart allows).
bool is_delimiter_line(std::string_view line, std::string_view dash_boundary) {
  if (!line.starts_with(dash_boundary)) return false;
  return base::trim_blanks(line.substr(dash_boundary.size())).empty();
}

// The name and filename of a part, from its Content-Disposition header.
struct Disposition {
  std::string name;
  bool is_file = false;
};

std::optional<Disposition> read_disposition(std::string_view header) {
  const std::optional<MediaType> media = parse_media_type(header);
  if (!media || media->type != "form-data") return std::nullopt;
  Disposition out;
  if (const std::string* name = media->param("name")) out.name = *name;
  for (const char* key : {"filename", "filename*"}) {
    const std::string* file = media->param(key);
    if (file != nullptr && !file->empty()) out.is_file = true;
  }
  return out;
}

// Where the first part's head starts: just past the first delimiter line. nullopt when the
// body ends, or its close delimiter comes, before any.
std::optional<std::size_t> after_preamble(std::string_view body, std::string_view dash_boundary) {
  const std::string close = std::string(dash_boundary) + "--";
  std::size_t pos = 0;
  for (std::size_t line_start = 0; const auto line = next_line(body, pos); line_start = pos) {
    if (body.substr(line_start).starts_with(close)) return std::nullopt;
    if (is_delimiter_line(*line, dash_boundary)) return pos;
  }
  return std::nullopt;
}

// What a part's header lines say of it.
struct PartHead {
  std::optional<Disposition> disposition;  // none when absent or not form-data
};

// Reads a part's header lines from pos up to the empty line that ends them; pos moves past it.
// nullopt when the body ends first or a line is no header.
std::optional<PartHead> read_part_head(std::string_view body, std::size_t& pos) {
  PartHead head;
  for (auto line = next_line(body, pos); line; line = next_line(body, pos)) {
    if (line->empty()) return head;
    // Folded continuation lines carry nothing a form field needs.
    if (line->front() == ' ' || line->front() == '\t') continue;
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (base::ascii_lower(base::trim_blanks(line->substr(0, colon))) == "content-disposition") {
      head.disposition = read_disposition(line->substr(colon + 1));
    }
  }
  return std::nullopt;
}

// The delimiter that ends a value: the line feed that opens it, and the byte after
// "--boundary".
struct ValueEnd {
  std::size_t line_feed;
  std::size_t after;
};

// The value ends at the next "--boundary" that starts a line and is followed by "--", blanks
// or the line end; any other match is content. The search starts at `from`; nullopt when no
// such delimiter follows.
std::optional<ValueEnd> find_value_end(std::string_view body, std::size_t from,
                                       std::string_view delimiter) {
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    const std::size_t after = at + delimiter.size();
    if (after == body.size()) return ValueEnd{at, after};
    const char c = body[after];
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return ValueEnd{at, after};
  }
  return std::nullopt;
}

// Where the next part's head starts, after the delimiter that ended a value. nullopt when
// that delimiter closes the body, or its line holds more than the delimiter.
std::optional<std::size_t> next_part(std::string_view body, ValueEnd end,
                                     std::string_view dash_boundary) {
  if (body.substr(end.after).starts_with("--")) return std::nullopt;
  std::size_t pos = end.line_feed + 1;
  const std::optional<std::string_view> line = next_line(body, pos);
  if (!line || !is_delimiter_line(*line, dash_boundary)) return std::nullopt;
  return pos;
}

// A non-file field of a multipart body: its name, and its value where the body holds it.
using PartField = std::pair<std::string, std::string_view>;

std::vector<PartField> multipart_fields(std::string_view body, std::string_view boundary) {
  std::vector<PartField> out;
  if (boundary.empty()) return out;
  const std::string dash_boundary = "--" + std::string(boundary);
  // A delimiter starts a line, so searching for it with the line feed
  // before it finds it after CRLF and bare LF alike.
  const std::string delimiter = "\n" + dash_boundary;

  for (std::optional<std::size_t> part = after_preamble(body, dash_boundary); part;) {
    std::size_t pos = *part;
    std::optional<PartHead> head = read_part_head(body, pos);
    if (!head) break;
    // From the line feed that ends the headers: it may itself open the delimiter of an empty
    // value.
    const std::optional<ValueEnd> end = find_value_end(body, pos - 1, delimiter);
    if (!end) break;
    std::size_t value_end = end->line_feed;
    if (value_end > pos && body[value_end - 1] == '\r') --value_end;
    const std::string_view value =
        value_end >= pos ? body.substr(pos, value_end - pos) : std::string_view();
    std::optional<Disposition>& disposition = head->disposition;
    if (disposition && !disposition->is_file && !disposition->name.empty()) {
      out.emplace_back(std::move(disposition->name), value);
      if (out.size() == kMaxFormFields) break;
    }
    part = next_part(body, *end, dash_boundary);
  }
  return out;
}

// parse_multipart for a body that is no longer needed: a value that makes up most of it is
// moved to the body's front and keeps the body's memory, so it costs its bytes once.
FormValues take_multipart(std::string body, std::string_view boundary) {
  std::vector<PartField> views = multipart_fields(body, boundary);
  const auto largest = std::max_element(
      views.begin(), views.end(),
      [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
  const bool in_place = largest != views.end() && largest->second.size() >= body.size() / 2;
  FormValues out;
  out.fields.reserve(views.size());
  for (auto it = views.begin(); it != views.end(); ++it) {
    // The one taken in place is taken last of all: the other values still point into the body.
    const bool later = in_place && it == largest;
    out.fields.emplace_back(std::move(it->first), later ? std::string() : std::string(it->second));
  }
  if (in_place) {
    const std::string_view value = largest->second;
    std::memmove(body.data(), value.data(), value.size());
    body.resize(value.size());
    out.fields[static_cast<std::size_t>(largest - views.begin())].second = std::move(body);
  }
  return out;
}

}  // namespace

std::string_view FormValues::first(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return {};
}

void FormValues::append(FormValues&& more) {
  fields.insert(fields.end(), std::make_move_iterator(more.fields.begin()),
                std::make_move_iterator(more.fields.end()));
  more.fields.clear();
}

std::size_t form_memory_bound(std::string_view content_type, std::string_view raw_query,
                              std::string_view body) {
  const auto count = [](std::string_view text, std::string_view separator) {
    std::size_t n = 1;
    for (std::size_t at = text.find(separator); at != std::string_view::npos && n < kMaxFormFields;
         at = text.find(separator, at + 1)) {
      ++n;
    }
    return n;
  };
  std::size_t fields = raw_query.empty() ? 0 : count(raw_query, "&");
  if (!body.empty()) {
    const std::string boundary = multipart_boundary(content_type);
    fields += boundary.empty() ? count(body, "&") : count(body, "--" + boundary);
  }
  return raw_query.size() + body.size() + std::min(fields, 2 * kMaxFormFields) * kFieldCost;
}

std::size_t form_memory(const FormValues& form) {
  static const std::size_t inline_capacity = std::string().capacity();
  std::size_t bytes = form.fields.capacity() * sizeof(Field);
  for (const auto& [key, value] : form.fields) {
    for (const std::string* text : {&key, &value}) {
      if (text->capacity() > inline_capacity) bytes += text->capacity() + kAllocationCost;
    }
  }
  return bytes;
}

FormValues parse_urlencoded(std::string_view text) {
  FormValues out;
  while (!text.empty() && out.fields.size() < kMaxFormFields) {
    const std::size_t amp = text.find('&');
    if (auto field = decode_pair(text.substr(0, amp))) out.fields.push_back(std::move(*field));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return out;
}

std::string multipart_boundary(std::string_view content_type) {
  const std::optional<MediaType> media = parse_media_type(content_type);
  if (!media || media->type != "multipart/form-data") return {};
  const std::string* boundary = media->param("boundary");
  return boundary != nullptr ? *boundary : std::string();
}

FormValues parse_multipart(std::string_view body, std::string_view boundary) {
  FormValues out;
  for (auto& [name, value] : multipart_fields(body, boundary)) {
    out.fields.emplace_back(std::move(name), std::string(value));
  }
  return out;
}

FormValues take_request_form(std::string_view method, std::string_view content_type,
                             std::string_view raw_query, std::string body) {
  if (raw_query.empty() && body.empty()) return {};  // most requests: nothing to read
  FormValues query = parse_urlencoded(raw_query);
  const BodyForm form = body_form(method, content_type);
  if (form == BodyForm::kUrlencoded && body.size() <= kMaxFormBody) {
    FormValues out = take_urlencoded(std::move(body));
    out.append(std::move(query));
    return out;
  }
  if (form == BodyForm::kMultipart && body.size() <= kMaxMultipartBody) {
    query.append(take_multipart(std::move(body), multipart_boundary(content_type)));
  }
  return query;
}

BodyForm body_form(std::string_view method, std::string_view content_type) {
  const bool carries_form = method == "POST" || method == "PUT" || method == "PATCH";
  if (carries_form && media_type(content_type) == "application/x-www-form-urlencoded") {
    return BodyForm::kUrlencoded;
  }
  return multipart_boundary(content_type).empty() ? BodyForm::kNone : BodyForm::kMultipart;
}

}  // namespace morvek::http
