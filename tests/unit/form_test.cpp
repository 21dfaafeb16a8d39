/*
 * Checks how form fields are read from urlencoded text, from multipart bodies and from whole
 * requests, and what limits hold on their number, body size and memory. The parsers are first
 * tried alone, then through request_form, where method, content type, query and body together
 * decide which fields appear and in what order. Multipart bodies built by part use the delimiter
 * --XyZ, so they must be read with the boundary XyZ, and the caller adds the closing --XyZ--
 * itself. Expected fields are compared as ordered lists, so order and duplicates count. In the
 * tables, a case's name becomes the suffix of its test's name.
 */
#include "http/form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using morvek::http::FormValues;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether the form holds the field, with any value.
bool has(const FormValues& form, std::string_view name) {
  // Walks the fields because first() gives an empty string both for an absent field and for one
  // present with an empty value.
  return std::any_of(form.fields.begin(), form.fields.end(),
                     [name](const auto& field) { return field.first == name; });
}

// The form of a request whose body is a copy of the text.
FormValues request_form(std::string_view method, std::string_view content_type,
                        std::string_view raw_query, std::string_view body) {
  // The copy is a temporary the call may take over and decode in place, so the caller's own body
  // stays whole and can be parsed again for comparison.
  return morvek::http::take_request_form(method, content_type, raw_query, std::string(body));
}

// parse_urlencoded

struct UrlencodedCase {
  // Googletest needs this unique within the table and made of letters, digits or underscores,
  // since the lambda after the table puts it in the test's name.
  std::string name;
  std::string text;
  // Compared as a whole vector: a field out of order, missing or extra fails the row just as a
  // wrong value does.
  Fields want;
  // Googletest finds this by argument-dependent lookup and prints the short name instead of
  // dumping the object's bytes when a case fails.
  friend void PrintTo(const UrlencodedCase& c, std::ostream* os) { *os << c.name; }
};

class ParseUrlencodedTest : public testing::TestWithParam<UrlencodedCase> {};

// Runs a row down two paths that must agree: parsing the text as it stands, and handing over a
// copy of it as a POST body. The query is empty in the second, so the fields can come only from
// the body.
TEST_P(ParseUrlencodedTest, ReadsFieldsInOrder) {
  EXPECT_EQ(morvek::http::parse_urlencoded(GetParam().text).fields, GetParam().want);
  // A body's largest value is decoded in place: the same fields.
  EXPECT_EQ(morvek::http::take_request_form("POST", "application/x-www-form-urlencoded", "",
                                            std::string(GetParam().text))
                .fields,
            GetParam().want);
}

// Pairs are split at & alone, so in "a=1;b=2&c=3" the text "a=1;b=2" is one pair, and its
// semicolon drops both halves while c stays. A bad escape likewise costs just its own pair. The
// 40-byte values are there for the in-place path: "%41%42+" before the filler must shrink to "AB
// ", and the neighbours on either side must survive when the large value is kept, malformed or
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrlencodedTest,
    testing::Values(UrlencodedCase{"Empty", "", {}},
                    UrlencodedCase{"Pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                    UrlencodedCase{"Decoded",
                                   "q=hello+world%21&%D0%B8%D0%BC%D1%8F=%D0%9C%D0%B8%D1%80",
                                   {{"q", "hello world!"}, {"имя", "Мир"}}},
                    UrlencodedCase{"EmptyPairsSkipped", "&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
                    UrlencodedCase{"NoEqualsIsEmptyValue", "flag&x=", {{"flag", ""}, {"x", ""}}},
                    UrlencodedCase{"SplitAtFirstEquals", "a=1=2", {{"a", "1=2"}}},
                    UrlencodedCase{"DuplicatesKept", "k=1&k=2", {{"k", "1"}, {"k", "2"}}},
                    UrlencodedCase{"SemicolonPairSkipped", "a=1;b=2&c=3", {{"c", "3"}}},
                    UrlencodedCase{"BadEscapeInValueSkipped", "a=%zz&b=2", {{"b", "2"}}},
                    UrlencodedCase{"BadEscapeInKeySkipped", "b=1&%G0=x", {{"b", "1"}}},
                    UrlencodedCase{"LargeValueBetweenOthers",
                                   "a=1&big=" + std::string(40, 'x') + "&c=3",
                                   {{"a", "1"}, {"big", std::string(40, 'x')}, {"c", "3"}}},
                    UrlencodedCase{"LargeValueEscaped",
                                   "a=1&big=%41%42+" + std::string(40, 'x'),
                                   {{"a", "1"}, {"big", "AB " + std::string(40, 'x')}}},
                    UrlencodedCase{"LargeValueWithEscapedKey",
                                   "%6B%65%79=" + std::string(40, 'x'),
                                   {{"key", std::string(40, 'x')}}},
                    UrlencodedCase{"LargeValueMalformed",
                                   "a=1&big=%zz" + std::string(40, 'x') + "&c=3",
                                   {{"a", "1"}, {"c", "3"}}},
                    UrlencodedCase{"LargeValueWithSemicolon",
                                   "big=" + std::string(40, 'x') + ";&c=3",
                                   {{"c", "3"}}},
                    UrlencodedCase{"LargeKeyNoValue",
                                   std::string(40, 'k') + "&c=3",
                                   {{std::string(40, 'k'), ""}, {"c", "3"}}}),
    [](const auto& info) { return info.param.name; });

TEST(FormValuesTest, FirstValueWinsAndAbsentIsEmpty) {
  FormValues form = morvek::http::parse_urlencoded("k=one&flag&k=two");
  EXPECT_EQ(form.first("k"), "one");
  // A name without an equals sign still makes a field, which the empty value from first() alone
  // would not show.
  EXPECT_TRUE(has(form, "flag"));
  EXPECT_EQ(form.first("flag"), "");
  EXPECT_FALSE(has(form, "missing"));
  EXPECT_EQ(form.first("missing"), "");

  // Appended fields go behind those already held, so the earlier k still wins.
  form.append(morvek::http::parse_urlencoded("k=three&new=1"));
  EXPECT_EQ(form.first("k"), "one");
  EXPECT_EQ(form.first("new"), "1");
  // Nothing is merged by name: three fields from the first text, the repeated k among them, plus
  // two appended.
  EXPECT_EQ(form.fields.size(), 5u);
}

// multipart_boundary

struct BoundaryCase {
  std::string name;
  std::string content_type;
  // Empty when the header gives no usable boundary.
  std::string want;
  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class MultipartBoundaryTest : public testing::TestWithParam<BoundaryCase> {};

TEST_P(MultipartBoundaryTest, ReadsBoundaryParameter) {
  EXPECT_EQ(morvek::http::multipart_boundary(GetParam().content_type), GetParam().want);
}

// The media type and the parameter's name match in any case, but the value keeps its own, so
// "BOUNDARY=Xy" gives "Xy". Inside quotes a backslash stands for the character after it: x\"y\\z
// reads as x"y\z. An unclosed quote or a control byte within quotes gives no boundary at all, not
// the part read so far. A boundary on another multipart type is not taken either.
INSTANTIATE_TEST_SUITE_P(
    Table, MultipartBoundaryTest,
    testing::Values(BoundaryCase{"Token", "multipart/form-data; boundary=abc123", "abc123"},
                    BoundaryCase{"Quoted", R"(multipart/form-data; boundary="a b:c")", "a b:c"},
                    BoundaryCase{"QuotedEscape", R"(multipart/form-data; boundary="x\"y\\z")",
                                 R"(x"y\z)"},
                    BoundaryCase{"CaseInsensitive", "Multipart/Form-Data; BOUNDARY=Xy", "Xy"},
                    BoundaryCase{"AmongParameters",
                                 "multipart/form-data ; charset=utf-8 ;boundary = q1 ;", "q1"},
                    BoundaryCase{"OtherMultipart", "multipart/mixed; boundary=abc", ""},
                    BoundaryCase{"NotMultipart", "text/plain; boundary=abc", ""},
                    BoundaryCase{"NoBoundary", "multipart/form-data", ""},
                    BoundaryCase{"UnclosedQuote", R"(multipart/form-data; boundary="abc)", ""},
                    BoundaryCase{"ControlInQuotes", "multipart/form-data; boundary=\"a\x01b\"", ""},
                    BoundaryCase{"EmptyHeader", "", ""}),
    [](const auto& info) { return info.param.name; });

// parse_multipart

// A part with a Content-Disposition of form-data; extra is put after name.
std::string part(const std::string& name, const std::string& value, const std::string& extra = "") {
  // The line break after the value belongs to the delimiter that follows, not to the value, so a
  // body needs another part or a closing delimiter after this text. Since extra stands before the
  // header's line break, it can add parameters and, after a \r\n of its own, further headers.
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" +
         value + "\r\n";
}

// A part with a nonempty filename, or with no disposition, is left out without ending the read:
// the second title comes after both and is still found.
TEST(ParseMultipartTest, ReadsFieldsAndSkipsFiles) {
  const std::string body =
      "preamble, ignored\r\n" + part("title", "Hello, мир") +
      part("upload", "file bytes", "; filename=\"a.txt\"\r\nContent-Type: text/plain") +
      part("empty", "") +
      // A file input left empty arrives with an empty filename: a plain field.
      part("nofile", "", "; filename=\"\"") +
      // A line that starts like the delimiter but goes on is content.
      part("text", "line1\r\n--XyZzy\r\nline2\r\n") +
      "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n" + part("title", "second") +
      "--XyZ--\r\nepilogue, ignored\r\n";
  // The text value keeps its own last line break: part adds one more, and just that one is taken
  // off with the delimiter.
  EXPECT_EQ(morvek::http::parse_multipart(body, "XyZ").fields,
            (Fields{{"title", "Hello, мир"},
                    {"empty", ""},
                    {"nofile", ""},
                    {"text", "line1\r\n--XyZzy\r\nline2\r\n"},
                    {"title", "second"}}));
}

// Lines may end in \n alone, a name may stand without quotes, and the closing delimiter needs no
// line end. Only the line break right before a delimiter is removed, so the one inside
// "two\nlines" stays.
TEST(ParseMultipartTest, AcceptsBareLineFeeds) {
  const std::string body =
      "--b\nContent-Disposition: form-data; name=\"a\"\n\n1\n"
      "--b\ncontent-disposition: FORM-DATA; name=b\n\ntwo\nlines\n--b--";
  EXPECT_EQ(morvek::http::parse_multipart(body, "b").fields,
            (Fields{{"a", "1"}, {"b", "two\nlines"}}));
}

struct MalformedCase {
  std::string name;
  std::string body;
  // The fields completed before the fault; the broken part adds none.
  Fields want;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedMultipartTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMultipartTest, KeepsFieldsBeforeFault) {
  EXPECT_EQ(morvek::http::parse_multipart(GetParam().body, "XyZ").fields, GetParam().want);
}

// A part counts only once a delimiter ends it, so "unfinished" is dropped rather than kept short.
// In the junk case, replace(5, 0, " junk") inserts after the five characters of "--XyZ", making
// the line "--XyZ junk". Reading does not resume after that: the well-formed c is lost along with
// b.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedMultipartTest,
    testing::Values(MalformedCase{"NoDelimiter", "name=value", {}},
                    MalformedCase{"TruncatedSecondPart",
                                  part("a", "1") + "--XyZ\r\nContent-Disposition: form-data; "
                                                   "name=\"b\"\r\n\r\nunfinished",
                                  {{"a", "1"}}},
                    MalformedCase{"HeaderWithoutColon",
                                  part("a", "1") + "--XyZ\r\nbroken header\r\n\r\n2\r\n--XyZ--",
                                  {{"a", "1"}}},
                    MalformedCase{"HeadersNeverEnd",
                                  part("a", "1") + "--XyZ\r\nContent-Disposition: form-data",
                                  {{"a", "1"}}},
                    MalformedCase{"JunkAfterDelimiter",
                                  part("a", "1") + part("b", "2").replace(5, 0, " junk") +
                                      part("c", "3") + "--XyZ--",
                                  {{"a", "1"}}}),
    [](const auto& info) { return info.param.name; });

// request_form

constexpr const char* kUrlencoded = "application/x-www-form-urlencoded";
// Must name the same boundary that part writes; the quotes send it through the quoted form of the
// parameter.
constexpr const char* kMultipart = "multipart/form-data; boundary=\"XyZ\"";

TEST(RequestFormTest, BodyFieldsComeBeforeQueryFields) {
  const FormValues form = request_form("POST", kUrlencoded, "a=query&q=1", "a=body&b=2");
  // A name in both places is held twice, body value in front, and that order is what makes
  // first("a") give "body".
  EXPECT_EQ(form.fields, (Fields{{"a", "body"}, {"b", "2"}, {"a", "query"}, {"q", "1"}}));
  EXPECT_EQ(form.first("a"), "body");
}

// The reverse of the urlencoded order: here the query's value of a shared name wins. The part f
// has a filename, so it leaves no field between a and m.
TEST(RequestFormTest, QueryFieldsComeBeforeMultipartFields) {
  const FormValues form = request_form(
      "POST", kMultipart, "a=query",
      part("a", "multi") + part("f", "x", "; filename=\"f.bin\"") + part("m", "2") + "--XyZ--\r\n");
  EXPECT_EQ(form.fields, (Fields{{"a", "query"}, {"a", "multi"}, {"m", "2"}}));
  EXPECT_EQ(form.first("a"), "query");
}

struct MethodCase {
  std::string name, method;
  // Whether a urlencoded body is read for this method; the query is read either way.
  bool reads_body;
  friend void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }
};

class FormMethodTest : public testing::TestWithParam<MethodCase> {};

// The body field b follows the method, while q from the query must be there in every row, so a
// method that ignores the body does not lose the whole form.
TEST_P(FormMethodTest, BodyIsReadOnlyForMethodsThatCarryAForm) {
  const FormValues form = request_form(GetParam().method, kUrlencoded, "q=1", "b=2");
  EXPECT_EQ(has(form, "b"), GetParam().reads_body);
  EXPECT_EQ(form.first("q"), "1");
}

// Methods are compared with case, so "post" does not count as POST.
INSTANTIATE_TEST_SUITE_P(Table, FormMethodTest,
                         testing::Values(MethodCase{"Post", "POST", true},
                                         MethodCase{"Put", "PUT", true},
                                         MethodCase{"Patch", "PATCH", true},
                                         MethodCase{"Get", "GET", false},
                                         MethodCase{"Delete", "DELETE", false},
                                         MethodCase{"LowerCasePost", "post", false}),
                         [](const auto& info) { return info.param.name; });

// A value that makes up most of the body keeps the body's memory: every field still reads as
// parse_multipart reads it, in its place, wherever the large one stands.
TEST(RequestFormTest, MultipartValueTakenInPlaceLeavesTheOthersWhole) {
  // Far larger than the small parts and their headers together, so in the first three bodies it is
  // most of the bytes. In the fourth, two such values share the body and neither reaches half.
  const std::string large(100'000, 'L');
  for (const std::string& body :
       {part("big", large) + part("a", "1") + part("b", "2") + "--XyZ--",
        part("a", "1") + part("big", large) + part("b", "2") + "--XyZ--",
        part("a", "1") + part("b", "2") + part("big", large) + "--XyZ--",
        part("a", "1") + part("big", large) + part("big", large) + "--XyZ--"}) {
    // parse_multipart reads the const body and cannot alter it, so its result serves as the
    // reference for the path that takes over a copy.
    EXPECT_EQ(request_form("POST", kMultipart, "", body).fields,
              morvek::http::parse_multipart(body, "XyZ").fields);
  }
}

// Unlike a urlencoded body, which a GET leaves unread.
TEST(RequestFormTest, MultipartIsReadForAnyMethod) {
  const FormValues form = request_form("GET", kMultipart, "", part("m", "1") + "--XyZ--");
  EXPECT_EQ(form.first("m"), "1");
}

TEST(RequestFormTest, MediaTypeIgnoresCaseAndParameters) {
  // Spaces around the media type are ignored too.
  EXPECT_EQ(request_form("POST", " Application/X-WWW-Form-Urlencoded ; charset=UTF-8", "", "b=2")
                .first("b"),
            "2");
  // Another media type, or none, leaves the body unread even for a POST.
  EXPECT_FALSE(has(request_form("POST", "text/plain", "", "b=2"), "b"));
  EXPECT_FALSE(has(request_form("POST", "", "", "b=2"), "b"));
}

TEST(RequestFormTest, OversizeFormBodyGivesOnlyQueryFields) {
  // "b=" plus filler, sized around the limit.
  const std::string at_limit = "b=" + std::string(morvek::http::kMaxFormBody - 2, 'x');
  // Two bytes of "b=" and kMaxFormBody - 2 of filler make exactly the limit, which is still
  // accepted.
  EXPECT_TRUE(has(request_form("POST", kUrlencoded, "q=1", at_limit), "b"));

  // One byte more drops the body as a whole; b is not kept with a shortened value. The query is
  // still read.
  const std::string over = at_limit + "x";
  const FormValues form = request_form("POST", kUrlencoded, "q=1", over);
  EXPECT_EQ(form.fields, (Fields{{"q", "1"}}));
}

TEST(RequestFormTest, OversizeMultipartBodyGivesOnlyQueryFields) {
  std::string body = part("m", "1") + "--XyZ--\r\n";
  // Pads the epilogue after the closing delimiter up to exactly the limit, so the body's full
  // length is tested while its one field stays tiny. The subtraction is unsigned and relies on the
  // limit being larger than the body so far.
  body += std::string(morvek::http::kMaxMultipartBody - body.size(), 'e');
  EXPECT_TRUE(has(request_form("POST", kMultipart, "", body), "m"));

  body += 'e';
  const FormValues form = request_form("POST", kMultipart, "q=1", body);
  EXPECT_EQ(form.fields, (Fields{{"q", "1"}}));
}

// Fields and the memory they hold

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  // The final length is known, so the loop appends without reallocating.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FormFieldLimitTest, KeepsTheFirstFieldsUpToTheLimit) {
  constexpr std::size_t kLimit = morvek::http::kMaxFormFields;
  std::string text, multipart;
  // Goes five fields past the limit, numbering the names so that the last one kept tells which end
  // was cut.
  for (std::size_t i = 0; i < kLimit + 5; ++i) {
    text += "k" + std::to_string(i) + "=v&";
    multipart += part("k" + std::to_string(i), "v");
  }
  multipart += "--XyZ--\r\n";
  for (const auto& form : {request_form("POST", kUrlencoded, "", text),
                           request_form("POST", kMultipart, "", multipart)}) {
    // Fatal on mismatch, because back() below needs a field to look at.
    ASSERT_EQ(form.fields.size(), kLimit);
    // Names count from k0, so the last kept is one below the limit: the surplus at the end is
    // dropped, not the earliest fields.
    EXPECT_EQ(form.fields.back().first, "k" + std::to_string(kLimit - 1));
  }
}

struct FormMemoryCase {
  std::string name, content_type, body;
  friend void PrintTo(const FormMemoryCase& c, std::ostream* os) { *os << c.name; }
};

class FormMemoryTest : public testing::TestWithParam<FormMemoryCase> {};

// What the server reserves for a body before reading it covers what its fields hold.
TEST_P(FormMemoryTest, ParsedFieldsStayWithinTheBound) {
  const FormMemoryCase& c = GetParam();
  const FormValues form = request_form("POST", c.content_type, "", c.body);
  // An empty form would meet the bound below without showing anything.
  EXPECT_FALSE(form.fields.empty());
  EXPECT_LE(morvek::http::form_memory(form),
            morvek::http::form_memory_bound(c.content_type, "", c.body));
}

// The shapes pull the cost in different ways. In "a&" two bytes of body can cost a whole pair of
// strings, so the overhead per field dominates. Sixteen characters are one more than libstdc++
// keeps inside a std::string, so there both key and value need heap memory. "%41" shrinks from
// three bytes to one when decoded, and the fields of 1u << 20 bytes make the text itself the main
// cost.
INSTANTIATE_TEST_SUITE_P(
    Table, FormMemoryTest,
    testing::Values(
        FormMemoryCase{"TinyFields", kUrlencoded, repeated("a&", 50'000)},
        FormMemoryCase{"TinyPairs", kUrlencoded, repeated("a=b&", 50'000)},
        FormMemoryCase{"FieldsJustPastInline", kUrlencoded,
                       repeated(std::string(16, 'k') + "=" + std::string(16, 'v') + "&", 20'000)},
        FormMemoryCase{"EscapedText", kUrlencoded, "p=" + repeated("%41", 100'000)},
        FormMemoryCase{"OneLongField", kUrlencoded, "p=" + std::string(1u << 20, 'x')},
        FormMemoryCase{"FewBytes", kUrlencoded, "a"},
        FormMemoryCase{"ManyParts", kMultipart, repeated(part("m", "1"), 20'000) + "--XyZ--"},
        FormMemoryCase{"LongPart", kMultipart, part("m", std::string(1u << 20, 'x')) + "--XyZ--"}),
    [](const auto& info) { return info.param.name; });

// Counted before a form is read, its fields cost what their separators allow: a prompt of
// one field costs little beyond its bytes, a query of many fields all it holds.
TEST(FormMemoryBoundTest, FollowsTheFieldsTheSeparatorsAllow) {
  const std::string prompt = "prompt=" + std::string(10'000, 'a');
  // Holds the bound down: with no & there can be one field, so 10,007 bytes of text may be counted
  // as at most 11,031.
  EXPECT_LE(morvek::http::form_memory_bound(kUrlencoded, "", prompt), prompt.size() + 1024);
  const std::string query = repeated("a=1&", 2'000);
  // A GET with no content type and no body, so the fields come from the query alone.
  const FormValues form = request_form("GET", "", query, "");
  // Makes sure the limit on fields cut nothing off, so the comparison below covers all 2,000.
  ASSERT_EQ(form.fields.size(), 2'000u);
  // Holds the bound up: it must not fall below what the parsed fields really take.
  EXPECT_LE(morvek::http::form_memory(form), morvek::http::form_memory_bound("", query, ""));
}

}  // namespace
