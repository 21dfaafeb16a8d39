#include "http_client/ca_bundle.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace morvek::http_client {
namespace {

std::mutex test_file_mutex;
std::string test_file;  // guarded by test_file_mutex

}  // namespace

CaCertificates find_ca_certificates(std::span<const std::string_view> files,
                                    std::string_view folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const std::string_view file : files) {
    if (fs::is_regular_file(fs::path(file), ec)) return {.file = std::string(file)};
  }
  if (fs::is_directory(fs::path(folder), ec)) return {.folder = std::string(folder)};
  return {};
}

void trust_ca_file_for_tests(std::string path) {
  const std::lock_guard lock(test_file_mutex);
  test_file = std::move(path);
}

#ifdef _WIN32

void use_system_ca_certificates(CURL*) {}

#else

namespace {

std::string current_test_file() {
  const std::lock_guard lock(test_file_mutex);
  return test_file;
}

// A release build's libcurl knows no place: a file built on one system cannot know where
// another keeps its certificates, so they are looked up where this one runs.
bool curl_knows_ca_location(CURL* easy) {
  char* file = nullptr;
  char* folder = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder);
  return file != nullptr || folder != nullptr;
}

}  // namespace

void use_system_ca_certificates(CURL* easy) {
  if (const std::string file = current_test_file(); !file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return;
  }
  if (curl_knows_ca_location(easy)) return;
  // Looked up once: the first transfer pays for a few file checks, later ones for none.
  static const CaCertificates system = find_ca_certificates(kCaBundleFiles, kCaFolder);
  if (!system.file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, system.file.c_str());
  if (!system.folder.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, system.folder.c_str());
}

#endif

}  // namespace morvek::http_client
