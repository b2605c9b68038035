// The chain a "max" or "balanced" stream carries in front of its text (an
// EmbeddedMetadataBlock: u32 length, the chain, the text), and the checks
// the reader makes of it and of the stream's declared length.
#pragma once

#include <cstdint>
#include <string>

#include "codec/cm_codec.hpp"
#include "codec/codec.hpp"
#include "format/transform.hpp"

namespace kelvane::codec {

// The reader's messages for a length that does not match the declared size,
// and for a CM stream longer than its chain allows.
std::string size_mismatch(std::uint64_t declared, std::uint64_t got);
std::string cm_length_exceeds(std::uint64_t out_len, std::uint64_t bound);

// Whether a CM stream of `out_len` bytes, of which `front` come before the
// text (an embedded block's length field and chain), can hold the text of
// `chain`: with no chain the text is the original itself and its length
// must be the declared size; with one, it is at most what the chain's
// transforms can rebuild the original from (the budget of the text the
// chain's last reverse is given).
Status check_cm_text(const ContainerHeader& header, const format::transform::TransformChainView& chain,
                     std::uint64_t out_len, std::uint64_t front);

// The length field of an EmbeddedMetadataBlock of `length` decoded bytes
// whose first four are `prefix`: the chain's length, once it is known to
// fit the block and to stay within what a chain's metadata may hold.
Result<std::uint32_t> embedded_metadata_length(const ContainerHeader& header, ByteSpan prefix,
                                               std::uint64_t length);

// Watches a CM stream of `out_len` bytes that carries its chain: the
// block's length is checked as soon as its four bytes are decoded, and the
// declared length against what that chain can rebuild the original from
// as soon as the chain is, before the rest of the text is decoded. Each
// check asks for a later length than the one it saw, or for none, so a
// decode never stands still on it: a chain of length 0 is complete with
// its length field and is checked at once.
class EmbeddedChainWatch final : public DecodeWatch {
 public:
  EmbeddedChainWatch(const ContainerHeader& header, std::uint32_t out_len) noexcept
      : header_(header), out_len_(out_len) {}

  std::uint64_t next_check() const noexcept override { return next_; }
  Status check(ByteSpan decoded) override;

 private:
  static constexpr std::uint64_t kLengthField = 4;

  const ContainerHeader& header_;
  std::uint32_t out_len_;
  std::uint64_t next_ = kLengthField;
};

}  // namespace kelvane::codec
