#include "llm/state.hpp"

#include <mutex>

namespace morvek::llm {
namespace {

// One lock for the pair, so a reader never sees the host of one selection
// beside the model of another. Held only to copy or replace.
std::mutex endpoint_mutex;
std::string ActiveHost = kDefaultHost;
std::string ActiveModel = kDefaultModel;

}  // namespace

Endpoint read_endpoint() {
  const std::lock_guard lock(endpoint_mutex);
  return Endpoint{ActiveHost, ActiveModel};
}

std::string read_active_host() {
  const std::lock_guard lock(endpoint_mutex);
  return ActiveHost;
}

std::string read_active_model() {
  const std::lock_guard lock(endpoint_mutex);
  return ActiveModel;
}

void store_endpoint(std::optional<std::string> host, std::optional<std::string> model) {
  const std::lock_guard lock(endpoint_mutex);
  if (host) ActiveHost = std::move(*host);
  if (model) ActiveModel = std::move(*model);
}

}  // namespace morvek::llm
