#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace morvek::http_client {

// The certificates TLS peers are verified against: a bundle file, or else a folder of
// certificates; both empty when this machine has neither.
struct CaCertificates {
  std::string file;
  std::string folder;
};

// Where the common Linux distributions keep their bundle, most widespread first: Debian,
// Ubuntu and Arch; Fedora and RHEL (two places); openSUSE; Alpine.
inline constexpr std::array<std::string_view, 5> kCaBundleFiles{
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem"};
// The folder tried when none of the bundles exists.
inline constexpr std::string_view kCaFolder = "/etc/ssl/certs";

// The first of the files that is a regular file (links followed); the folder only when no
// file is found and the folder exists.
[[nodiscard]] CaCertificates find_ca_certificates(std::span<const std::string_view> files,
                                                  std::string_view folder);

// Points the transfer at the certificates of `file` alone when one is named; else at this
// machine's, unless libcurl was built knowing where they are, in which case its own choice
// stands (nothing on Windows, whose TLS uses the system's store).
void use_ca_certificates(CURL* easy, const std::string& file);

}  // namespace morvek::http_client
