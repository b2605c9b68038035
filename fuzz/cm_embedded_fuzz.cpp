// The chain a "max" or "balanced" stream carries in front of its text: the
// reader's watch sees the decoded bytes as they grow and checks the
// chain's length and then the chain, and the decode never stands still,
// fails other than as invalid data, or gives other bytes than were coded.
//
// A random stream decodes to a chosen first four bytes about once in four
// billion tries, so the fuzzer chooses the decoded bytes themselves: the
// input is the mode (its low bit), the declared original size (u16), then
// the bytes a tiny engine codes and decodes again under the watch.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cm_test_config.hpp"
#include "codec/cm_codec.hpp"
#include "codec/codec.hpp"
#include "codec/embedded_chain.hpp"
#include "kvn/bytes.hpp"
#include "kvn/container.hpp"

namespace codec = kelvane::codec;
namespace kvn = kelvane::kvn;

namespace {

constexpr std::size_t kFront = 3;
constexpr std::size_t kMaxDecoded[2] = {512, 128};  // by mode: the GRU costs more per byte

// The reader's watch, and a trap for any check that would let the decode
// stand still: after seeing n bytes it must ask for more than n, or for
// nothing.
class StrictWatch final : public codec::DecodeWatch {
 public:
  StrictWatch(const codec::ContainerHeader& header, std::uint32_t out_len) : inner_(header, out_len) {}
  std::uint64_t next_check() const noexcept override { return inner_.next_check(); }
  kvn::Status check(kvn::ByteSpan decoded) override {
    kvn::Status status = inner_.check(decoded);
    if (status.ok() && inner_.next_check() <= decoded.size()) __builtin_trap();
    return status;
  }

 private:
  codec::EmbeddedChainWatch inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kFront) return 0;
  const std::uint8_t mode = data[0] & 1;
  const kvn::ByteSpan text(data + kFront, size - kFront);
  if (text.size() > kMaxDecoded[mode]) return 0;

  codec::ContainerHeader header;
  header.mode = mode;
  header.flags = kvn::FLAG_EMBEDDED_METADATA;
  header.original_size = kvn::load_u16_le(data + 1);

  constexpr auto& tiny = kelvane::testing::kTinyConfig;
  auto stream = mode == 0 ? codec::cm_compress(text, tiny) : codec::gru_compress(text, tiny);
  if (!stream.ok()) __builtin_trap();
  const auto out_len = static_cast<std::uint32_t>(text.size());
  StrictWatch watch(header, out_len);
  auto decoded = mode == 0 ? codec::cm_decompress_watched(*stream, out_len, tiny, watch)
                           : codec::gru_decompress_watched(*stream, out_len, tiny, watch);
  if (decoded.ok()) {
    if (*decoded != kvn::Bytes(text.begin(), text.end())) __builtin_trap();
  } else if (decoded.error().kind != kvn::ErrorKind::InvalidData) {
    __builtin_trap();
  }
  return 0;
}
