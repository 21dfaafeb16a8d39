/*
 * Checks which certificate file or folder find_ca_certificates settles on, using real files,
 * folders and links. Each table row lists what to create in a temporary directory; the test builds
 * it, looks among three file paths and one folder path there, and compares both fields of the
 * result with the row. A path that the row does not mention stays absent, which is how the missing
 * candidates come about.
 */
#include "http_client/ca_bundle.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using morvek::http_client::CaCertificates;
using morvek::http_client::find_ca_certificates;

// What lies at one candidate path.
enum class Kind { kFile, kFolder, kLinkToFile, kDanglingLink };
struct Entry {
  std::string name;
  Kind kind;
};

struct LookupCase {
  std::string name;
  // A candidate without an entry here is not created. The order of the entries does not set the
  // order of the search; the views in the test do.
  std::vector<Entry> entries;  // among a.crt, b.crt, c.pem (tried in that order) and certs/
  std::string want_file;       // name, or "" for none
  std::string want_folder;
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class CaLookupTest : public testing::TestWithParam<LookupCase> {
 protected:
  void make(const Entry& entry) const {
    const fs::path at = root() / entry.name;
    switch (entry.kind) {
      case Kind::kFile:
        std::ofstream(at) << "bundle\n";
        break;
      case Kind::kFolder:
        fs::create_directory(at);
        break;
      // The real bundle gets a name that is not a candidate, so it can be found through the link
      // alone.
      case Kind::kLinkToFile:
        std::ofstream(root() / "elsewhere.pem") << "bundle\n";
        fs::create_symlink(root() / "elsewhere.pem", at);
        break;
      // Nothing creates missing.pem, so the link exists but leads nowhere.
      case Kind::kDanglingLink:
        fs::create_symlink(root() / "missing.pem", at);
        break;
    }
  }
  fs::path root() const { return dir_.path(); }

  // GoogleTest builds a new fixture for each row, so no row sees another's entries.
  morvek::testing::TempDir dir_;
};

TEST_P(CaLookupTest, TakesTheFirstBundleElseTheFolder) {
  const LookupCase& c = GetParam();
  for (const Entry& entry : c.entries) make(entry);
  // The views below point into these strings, which must therefore outlive the lookup.
  const std::string files[] = {root() / "a.crt", root() / "b.crt", root() / "c.pem"};
  const std::string_view views[] = {files[0], files[1], files[2]};
  const std::string folder = root() / "certs";

  const CaCertificates got = find_ca_certificates(views, folder);
  // An empty name is compared with "" directly, because root() / "" would be the directory itself
  // with a trailing slash.
  EXPECT_EQ(got.file, c.want_file.empty() ? "" : (root() / c.want_file).string());
  EXPECT_EQ(got.folder, c.want_folder.empty() ? "" : (root() / c.want_folder).string());
}

// In the first row both a bundle and certs/ exist, yet the wanted folder is "": a bundle that is
// found leaves the folder empty.
INSTANTIATE_TEST_SUITE_P(
    Table, CaLookupTest,
    testing::Values(
        LookupCase{"EarlierBundleWins",
                   {{"a.crt", Kind::kFile}, {"c.pem", Kind::kFile}, {"certs", Kind::kFolder}},
                   "a.crt",
                   ""},
        LookupCase{"MissingOnesAreSkipped", {{"c.pem", Kind::kFile}}, "c.pem", ""},
        LookupCase{"LinkToABundle", {{"b.crt", Kind::kLinkToFile}}, "b.crt", ""},
        LookupCase{"DanglingLinkIsSkipped",
                   {{"a.crt", Kind::kDanglingLink}, {"b.crt", Kind::kFile}},
                   "b.crt",
                   ""},
        LookupCase{"FolderOfThatNameIsSkipped",
                   {{"a.crt", Kind::kFolder}, {"c.pem", Kind::kFile}},
                   "c.pem",
                   ""},
        LookupCase{"FolderWhenNoBundle", {{"certs", Kind::kFolder}}, "", "certs"},
        LookupCase{"NothingThere", {}, "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
