/*
 * Computes SHA-384 digests in memory and renders bytes as hex or base64 text. sha384 pads a copy
 * of its input to whole 128-byte blocks and feeds them in order to compress, which folds each
 * block into eight 64-bit words that begin as kStart. The first six words then become the digest.
 * hex and base64 accept arbitrary bytes, so a caller chains them onto a digest itself. No state is
 * kept between calls.
 */
#include "integration/sha384.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace morvek::testing {
namespace {

// First 64 bits of the fractional parts of the cube roots of the first 80 primes.
constexpr std::array<std::uint64_t, 80> kRound = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};
// SHA-384's own start: from the square roots of the 9th to the 16th primes.
constexpr std::array<std::uint64_t, 8> kStart = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

// n must stay within 1 to 63: with 0 the left shift would be by 64, which is undefined. The
// callers pass constants from 1 to 61.
constexpr std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads exactly 128 bytes at block and updates h in place, so each block's result depends on the
// ones before it.
void compress(std::array<std::uint64_t, 8>& h, const unsigned char* block) {
  std::array<std::uint64_t, 80> w{};
  for (int t = 0; t < 16; ++t) {
    // Bytes enter big-endian: the message "abc" after padding gives w[0] = 0x6162638000000000.
    for (int b = 0; b < 8; ++b) w[t] = (w[t] << 8) | block[t * 8 + b];
  }
  for (int t = 16; t < 80; ++t) {
    const auto s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const auto s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
    // Unsigned addition wraps modulo 2^64, which the algorithm relies on here and in the rounds
    // below.
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  // These are copies; h must keep its old words until they are added back at the end.
  auto [a, b, c, d, e, f, g, k] = h;
  for (int t = 0; t < 80; ++t) {
    const auto t1 =
        k + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    const auto t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    // Shifted from the last word upwards, so that each takes its neighbour's old value; t1 and t2
    // were computed before anything moved.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<std::uint64_t, 8> add = {a, b, c, d, e, f, g, k};
  for (int i = 0; i < 8; ++i) h[i] += add[i];
}

}  // namespace

std::string sha384(std::string_view bytes) {
  // Padding: a one bit, zeros, and the length in bits as a 128-bit number ending a 128-byte block.
  std::string message(bytes);
  // Zeros then run to 112 modulo 128, leaving 16 bytes for the length. A 3-byte input fills one
  // block (3 + 1 + 108 + 16); a 112-byte input is already past that point with its marker and
  // takes two.
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 128 != 112) message.push_back('\0');
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The upper half of the 128-bit length is zero, since the bit count is held in 64 bits.
  message.append(8, '\0');
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<char>(bits >> (i * 8)));
  auto h = kStart;
  for (std::size_t at = 0; at < message.size(); at += 128) {
    compress(h, reinterpret_cast<const unsigned char*>(message.data() + at));
  }
  std::string out;
  // Six of the eight words, most significant byte first, make the 48 bytes.
  for (int i = 0; i < 6; ++i) {
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<char>(h[i] >> (b * 8)));
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned: a negative char would give a negative index into the digits. 0xaf becomes
  // "af".
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Only the last group can be short; its absent bytes count as zero bits below.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // n bytes give n + 1 characters, then padding up to four: "M" is the group 0x4d0000 and
      // becomes "TQ==".
      out.push_back(i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=');
    }
  }
  return out;
}

}  // namespace morvek::testing
