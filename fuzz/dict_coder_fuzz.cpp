// The dictionary coder over sample layouts the fuzzer chooses: the first
// byte is the sample count (mod 64), the next bytes one size each (below
// 240 the size itself, above it that many KiB less 239), the rest the
// bytes the samples are cut from (repeated as needed). The trainer is
// handed the samples directly, then the coder the same pieces with 0x00
// between them. Neither may crash, and a payload must decode to its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec/dict_coder.hpp"

namespace codec = kelvane::codec;
namespace kvn = kelvane::kvn;

namespace {

constexpr std::size_t kMaxSamples = 64;

std::size_t sample_size(std::uint8_t code) {
  return code < 240 ? code : std::size_t{code - 239u} * 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] % kMaxSamples, size - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(sample_size(data[1 + i]));
  const kvn::ByteSpan fill = kvn::ByteSpan(data, size).subspan(1 + count);

  kvn::Bytes samples;
  kvn::Bytes pieces;
  std::size_t at = 0;
  const auto next_byte = [&] { return fill.empty() ? std::uint8_t{'a'} : fill[at++ % fill.size()]; };
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) pieces.push_back(0x00);
    for (std::size_t j = 0; j < sizes[i]; ++j) {
      const std::uint8_t b = next_byte();
      samples.push_back(b);
      pieces.push_back(b);
    }
  }

  const auto dict = codec::train_dictionary(samples, sizes, 4096);
  if (dict && (dict->empty() || dict->size() > 4096)) {
    std::fprintf(stderr, "dictionary of %zu bytes\n", dict->size());
    __builtin_trap();
  }
  const auto payload = codec::try_dict_compress(pieces, 1, UINT64_MAX);
  if (payload) {
    auto restored = codec::decompress_with_dict(*payload, pieces.size());
    if (!restored.ok() || *restored != pieces) {
      std::fprintf(stderr, "the payload does not decode to its input\n");
      __builtin_trap();
    }
  }
  return 0;
}
