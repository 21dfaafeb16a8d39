/*
 * Asks the operating system through a fixed buffer; a failed call gives an empty string.
 */
#include "base/host_name.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace morvek::base {

std::string machine_host_name() {
#ifdef _WIN32
  char name[256];
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
  return std::string(name, size);
#else
  // Zero-filled and offered one byte short, so even a cut name stays terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace morvek::base
