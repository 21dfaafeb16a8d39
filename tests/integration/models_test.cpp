/*
 * Runs GetModelsFromHost against a FakeOllama on the local machine and checks the names it returns
 * or the exact text of its error. The table-driven test scripts one reply for /api/tags and judges
 * only the result. The later tests look at the request as the fake recorded it, at addresses with
 * a trailing slash, and at connections that fail or break off. Messages are compared word for
 * word, so rewording one means changing the expectations here as well.
 */
#include "llm/models.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::llm::GetModelsFromHost;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Reply;
using Names = std::vector<std::string>;

// Each string becomes one chunk of the reply, so the caller decides where the body is split; no
// strings means an empty body. An empty reason leaves the status its usual phrase: the 404 row
// expects "Not Found".
Reply answer(int status, std::vector<std::string> pieces, std::string reason = "") {
  Reply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  for (std::string& piece : pieces) reply.chunks.push_back(Chunk{std::move(piece)});
  return reply;
}

// A row describes either a success or a failure. The empty error selects the success branch, even
// when want is an empty list; on a failing row want is not looked at.
struct ModelsCase {
  std::string name;
  Reply reply;
  Names want;
  std::string error;  // expected error text; "" when the call succeeds
  friend void PrintTo(const ModelsCase& c, std::ostream* os) { *os << c.name; }
};
class GetModelsTest : public testing::TestWithParam<ModelsCase> {};

TEST_P(GetModelsTest, ReadsTheFirstValueStrictly) {
  const ModelsCase& c = GetParam();
  FakeOllama fake;
  fake.set_reply("/api/tags", c.reply);
  const auto got = GetModelsFromHost(fake.base_url());
  // ASSERT rather than EXPECT, since dereferencing got is only valid when it holds a value; the
  // other branch likewise needs an error before it can read its text.
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got) << "got " << got->size() << " names";
    EXPECT_EQ(got.error().text(), c.error);
  }
}

const std::string kListed = FakeOllama::tags_body({"b", "a", "b"});

// A missing or null list counts as no models, and a missing or null name as an empty name, but a
// value of another type is an error. Reading stops at the end of the first JSON value:
// TextAfterFirstValueIgnored returns "a" and not "z". Truncated lacks its closing "]}" and is
// incomplete, while Malformed has a second "}" where the array should close and is a syntax error.
// A good body does not rescue a wrong status: 201 fails although it lists models.
INSTANTIATE_TEST_SUITE_P(
    Table, GetModelsTest,
    testing::Values(
        ModelsCase{"InServerOrderWithDuplicates", answer(200, {kListed}), {"b", "a", "b"}, ""},
        ModelsCase{
            "EntryWithoutNameGivesEmptyName",
            answer(200, {R"({"models":[{"name":"b"},{"name":"a"},{"name":"b"},{"model":"x"}]})"}),
            {"b", "a", "b", ""},
            ""},
        ModelsCase{"NullNameAndNullEntry",
                   answer(200, {R"({"models":[{"name":null},null]})"}),
                   {"", ""},
                   ""},
        ModelsCase{"EmptyArray", answer(200, {R"({"models":[]})"}), {}, ""},
        ModelsCase{"EmptyObject", answer(200, {"{}"}), {}, ""},
        ModelsCase{"Null", answer(200, {"null"}), {}, ""},
        ModelsCase{"NullModels", answer(200, {R"({"models":null,"other":[1]})"}), {}, ""},
        ModelsCase{"TextAfterFirstValueIgnored",
                   answer(200, {R"({"models":[{"name":"a"}]} {"models":[{"name":"z"}]} garbage{)"}),
                   {"a"},
                   ""},
        ModelsCase{"SplitIntoBytes",
                   [] {
                     // One chunk for each byte, so names, quotes and brackets all arrive in
                     // separate pieces; the result must match the row that sends kListed whole.
                     Reply r = answer(200, {});
                     for (char c : kListed) r.chunks.push_back(Chunk{std::string(1, c)});
                     return r;
                   }(),
                   {"b", "a", "b"},
                   ""},
        ModelsCase{"EmptyBody", answer(200, {}), {}, "ошибка разбора JSON: empty body"},
        ModelsCase{"Truncated",
                   answer(200, {R"({"models":[{"name":"a"})"}),
                   {},
                   "ошибка разбора JSON: incomplete JSON"},
        ModelsCase{"Malformed",
                   answer(200, {R"({"models":[{"name":"a"}}])"}),
                   {},
                   "ошибка разбора JSON: syntax error"},
        ModelsCase{"ModelsIsObject",
                   answer(200, {R"({"models":{"name":"a"}})"}),
                   {},
                   "ошибка разбора JSON: \"models\" is not an array"},
        ModelsCase{"NameIsNumber",
                   answer(200, {R"({"models":[{"name":7}]})"}),
                   {},
                   "ошибка разбора JSON: \"name\" of a model is not a text"},
        ModelsCase{"EntryIsText",
                   answer(200, {R"({"models":["a"]})"}),
                   {},
                   "ошибка разбора JSON: an entry of \"models\" is not an object"},
        ModelsCase{"TopLevelArray",
                   answer(200, {"[]"}),
                   {},
                   "ошибка разбора JSON: the answer is not an object"},
        ModelsCase{"NotFound",
                   answer(404, {"404 page not found"}),
                   {},
                   "Ollama вернула статус 404 Not Found"},
        ModelsCase{"OwnReasonPhrase",
                   answer(500, {"{}"}, "Oops Broken"),
                   {},
                   "Ollama вернула статус 500 Oops Broken"},
        ModelsCase{
            "CreatedIsNotOk", answer(201, {kListed}), {}, "Ollama вернула статус 201 Created"},
        ModelsCase{
            "NoContentIsNotOk", answer(204, {}), {}, "Ollama вернула статус 204 No Content"}),
    [](const auto& info) { return info.param.name; });

TEST(GetModelsRequestTest, GetsTagsWithNothingAdded) {
  FakeOllama fake;
  fake.set_models({"llama3:8b"});
  const auto got = GetModelsFromHost(fake.base_url());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, Names{"llama3:8b"});
  ASSERT_EQ(fake.request_count(), 1u);
  const auto request = fake.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/tags");
  EXPECT_EQ(request.body, "");
  // The whole map is compared, so a client that began to send a User-Agent or Accept header would
  // fail here.
  EXPECT_EQ(
      request.headers,
      (std::map<std::string, std::string>{{"host", fmt::format("127.0.0.1:{}", fake.port())}}));
}

struct SlashCase {
  std::string name;
  std::string suffix;  // after the fake's base URL
  Names want;
  std::string target;
  friend void PrintTo(const SlashCase& c, std::ostream* os) { *os << c.name; }
};
class TrailingSlashTest : public testing::TestWithParam<SlashCase> {};

TEST_P(TrailingSlashTest, IsNotDoubled) {
  const SlashCase& c = GetParam();
  FakeOllama fake;
  // Only the PathPrefix row reaches this reply. The other rows expect the fake's default list, so
  // the names show which path was served.
  fake.set_reply("/ollama/api/tags", answer(200, {FakeOllama::tags_body({"behind a prefix"})}));
  const auto got = GetModelsFromHost(fake.base_url() + c.suffix);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, c.want);
  // Straight to the path: no redirect from the server's router on the way.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests().back().target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrailingSlashTest,
    testing::Values(SlashCase{"OneSlash", "/", {"llama3:8b", "mistral:7b"}, "/api/tags"},
                    SlashCase{"ManySlashes", "///", {"llama3:8b", "mistral:7b"}, "/api/tags"},
                    SlashCase{"PathPrefix", "/ollama/", {"behind a prefix"}, "/ollama/api/tags"}),
    [](const auto& info) { return info.param.name; });

TEST(GetModelsRequestTest, ErrorNamesTheUrlWithoutADoubledSlash) {
  const std::string closed = fmt::format("http://127.0.0.1:{}", morvek::testing::closed_port());
  // The slash is added only to the argument; the expected text is built from closed without it, so
  // both URLs in the message must have lost it.
  const auto refused = GetModelsFromHost(closed + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text(),
      fmt::format("ошибка запроса к {0}/api/tags: GET {0}/api/tags: connection refused", closed));
}

TEST(GetModelsRequestTest, RequestFailuresNameTheHost) {
  FakeOllama fake;  // listening, so a guessed scheme would reach it
  const std::string bare = fmt::format("127.0.0.1:{}", fake.port());
  const auto no_scheme = GetModelsFromHost(bare);
  ASSERT_FALSE(no_scheme);
  EXPECT_EQ(no_scheme.error().text(),
            fmt::format("ошибка запроса к {0}/api/tags: GET {0}/api/tags: the URL does not begin "
                        "with http:// or https://",
                        bare));
  ASSERT_NE(no_scheme.error().cause(), nullptr);
  // rfind with start 0 can only match at the beginning, so the cause's text must start with the
  // method and address, not merely contain them.
  EXPECT_EQ(no_scheme.error().cause()->text().rfind("GET " + bare, 0), 0u);
  EXPECT_EQ(fake.request_count(), 0u);

  const std::uint16_t closed = morvek::testing::closed_port();
  const std::string host = fmt::format("http://127.0.0.1:{}", closed);
  const auto refused = GetModelsFromHost(host);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text(),
      fmt::format("ошибка запроса к {0}/api/tags: GET {0}/api/tags: connection refused", host));
}

TEST(GetModelsRequestTest, BodyBrokenBeforeTheValueIsWhole) {
  FakeOllama fake;
  Reply cut = answer(200, {R"({"models":[{"na)"});
  // The fake drops the connection inside the key "name". The error names the connection, unlike
  // the Truncated row, where the body ends properly and the JSON is blamed.
  cut.close_mid_reply = true;
  fake.set_reply("/api/tags", cut);
  const auto got = GetModelsFromHost(fake.base_url());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            fmt::format("ошибка разбора JSON: GET {}/api/tags: connection closed before the end "
                        "of the body",
                        fake.base_url()));

  // Once the first value is whole, a break after it does not matter.
  Reply late = answer(200, {R"({"models":[{"name":"a"}]})", "junk"});
  late.close_mid_reply = true;
  fake.set_reply("/api/tags", late);
  const auto whole = GetModelsFromHost(fake.base_url());
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, Names{"a"});
}

}  // namespace
