#include "http/detail/refusal.hpp"

#include <string_view>

#include <fmt/format.h>

#include "http/response.hpp"

namespace morvek::http::detail {

int refusal_status(Refusal refusal) {
  switch (refusal) {
    case Refusal::kRequestLineTooLong:
      return 414;
    case Refusal::kFieldLineTooLong:
    case Refusal::kTooManyFields:
    case Refusal::kHeadTooLarge:
    case Refusal::kTrailerLineTooLong:
    case Refusal::kTooManyTrailers:
      return 431;
    case Refusal::kVersionNotSupported:
      return 505;
    case Refusal::kCodingNotImplemented:
      return 501;
    case Refusal::kHandlerFailed:
      return 500;
    case Refusal::kNoWorker:
      return 503;
    default:
      return 400;
  }
}

std::string refusal_text(Refusal refusal) {
  const int status = refusal_status(refusal);
  // A client that sent no Host is told what it left out.
  const std::string_view detail =
      refusal == Refusal::kMissingHost ? ": missing required Host header" : "";
  return fmt::format("{} {}{}", status, reason_phrase(status), detail);
}

}  // namespace morvek::http::detail
