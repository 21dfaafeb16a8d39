/*
 * Each access locks one mutex and hands out copies, so a later store cannot change them.
 */
#include "llm/state.hpp"

namespace morvek::llm {

Endpoint ActiveEndpoint::read() const {
  const std::lock_guard lock(mutex_);
  return Endpoint{ActiveHost, ActiveModel};
}

// A store can fall between host() and model(); read() gives a matching pair.
std::string ActiveEndpoint::host() const {
  const std::lock_guard lock(mutex_);
  return ActiveHost;
}

std::string ActiveEndpoint::model() const {
  const std::lock_guard lock(mutex_);
  return ActiveModel;
}

void ActiveEndpoint::store(std::optional<std::string> host, std::optional<std::string> model) {
  const std::lock_guard lock(mutex_);
  if (host) ActiveHost = std::move(*host);
  if (model) ActiveModel = std::move(*model);
}

}  // namespace morvek::llm
