#pragma once

#include <cstdint>
#include <string>

namespace morvek::http::detail {

// Why the server core refuses a request, one name per cause: the answer's status and text
// follow from it (refusal_status, refusal_text), so that no two places write them.
enum class Refusal : std::uint8_t {
  // The head's lines (RFC 9112 §2.2).
  kBareLineEnd,        // a CR or LF that is not part of a CRLF
  kTooManyEmptyLines,  // before the request line
  kRequestLineTooLong,
  kFieldLineTooLong,
  kTooManyFields,
  kHeadTooLarge,
  // The request line (§3).
  kBadRequestLine,  // not three parts parted by single spaces
  kBadMethod,
  kBadTargetByte,  // a byte outside printable ASCII
  kBadTarget,      // none of the origin, absolute and asterisk forms
  kFragment,       // a '#': no part of a request target (§3.2)
  kAsteriskNotForOptions,
  kBadAuthority,  // of an absolute target
  kBadEscape,     // in the path: a '%' not followed by two hexadecimal digits
  kBadVersion,
  kVersionNotSupported,
  // Field lines (§5).
  kFoldedLine,  // obs-fold, or a blank before the first field
  kFieldWithoutColon,
  kBadFieldName,  // a blank before the colon among others
  kBadFieldValue,
  // What the fields say (§3.2, §6).
  kMissingHost,
  kTwoHosts,
  kBadHost,
  kEmptyTransferEncoding,  // a Transfer-Encoding line that names no coding
  kBadCoding,              // a coding that is not a token
  kNotChunkedLast,         // the codings do not end in chunked
  kChunkedTwice,
  kChunkedWithLength,
  kChunkedInHttp10,
  kCodingNotImplemented,  // a coding before chunked
  kTwoLengths,
  kBadLength,
  // A chunked body (§7.1).
  kChunkLineTooLong,
  kBadChunkSize,
  kChunkSizeTooLarge,
  kBadChunkExtension,
  kBlankEndsChunkLine,
  kChunkDataNotEnded,  // chunk data not followed by CRLF
  kTrailerLineTooLong,
  kTooManyTrailers,
  // The server itself.
  kHandlerFailed,
  kNoWorker,
};

// The status that answers the refusal.
[[nodiscard]] int refusal_status(Refusal refusal);

// The text of the refusal's answer: its status and reason phrase, and for a few causes what
// the client left out.
[[nodiscard]] std::string refusal_text(Refusal refusal);

}  // namespace morvek::http::detail
