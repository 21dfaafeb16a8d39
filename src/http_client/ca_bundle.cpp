#include "http_client/ca_bundle.hpp"

#include <filesystem>
#include <system_error>

namespace morvek::http_client {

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

namespace {

#ifdef _WIN32

void use_system_ca_certificates(CURL*) {}

#else

// A release build's libcurl knows no place: a file built on one system cannot know where
// another keeps its certificates, so they are looked up where this one runs.
bool curl_knows_ca_location(CURL* easy) {
  char* file = nullptr;
  char* folder = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder);
  return file != nullptr || folder != nullptr;
}

void use_system_ca_certificates(CURL* easy) {
  if (curl_knows_ca_location(easy)) return;
  // Looked up once: the first transfer pays for a few file checks, later ones for none.
  static const CaCertificates system = find_ca_certificates(kCaBundleFiles, kCaFolder);
  if (!system.file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, system.file.c_str());
  if (!system.folder.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, system.folder.c_str());
}

#endif

}  // namespace

void use_ca_certificates(CURL* easy, const std::string& file) {
  if (file.empty()) return use_system_ca_certificates(easy);
  // The file alone: a folder libcurl was built with would trust more.
  curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
}

}  // namespace morvek::http_client
