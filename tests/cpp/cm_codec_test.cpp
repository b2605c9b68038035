// The coding loops of "max" and "balanced" on a small engine: the stream of
// empty input, the engine's first prediction, round trips of every kind of
// input, the decoder's behaviour on cut, foreign and empty payloads,
// memory that cannot be had, and the reader's watch over a stream that
// carries its chain.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/cm_codec.hpp"
#include "codec/embedded_chain.hpp"
#include "cm_test_config.hpp"
#include "corpus_sample.hpp"
#include "model/cm_config.hpp"
#include "model/engine.hpp"

namespace {

namespace codec = kelvane::codec;
namespace model = kelvane::model;
namespace kvn = kelvane::kvn;
using Bytes = std::vector<std::uint8_t>;

using kelvane::testing::kTinyConfig;
using kelvane::testing::read_corpus_prefix;

// Sanitizer builds check the same paths on smaller inputs.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLargeInput = 64u << 10;
constexpr std::size_t kMediumInput = 16u << 10;
#else
constexpr std::size_t kLargeInput = 2u << 20;
constexpr std::size_t kMediumInput = 100000;
#endif

// One mode's loops, and the input sizes its tests can afford: "balanced"
// spends about a hundred times more per byte in its GRU.
struct Loops {
  const char* mode;
  kvn::Result<Bytes> (*compress)(kvn::ByteSpan, const model::CMConfig&);
  kvn::Result<Bytes> (*decompress)(kvn::ByteSpan, std::uint32_t, const model::CMConfig&);
  kvn::Result<Bytes> (*decompress_watched)(kvn::ByteSpan, std::uint32_t, const model::CMConfig&,
                                           codec::DecodeWatch&);
  model::CMConfig full_size;
  std::size_t medium;
  std::size_t large;

  Bytes coded(const Bytes& data) const {
    auto result = compress(data, kTinyConfig);
    EXPECT_TRUE(result.ok()) << mode << ": " << result.error().message;
    return result.ok() ? result.value() : Bytes{};
  }
  Bytes decoded(const Bytes& stream, std::uint32_t out_len) const {
    auto result = decompress(stream, out_len, kTinyConfig);
    EXPECT_TRUE(result.ok()) << mode << ": " << result.error().message;
    return result.ok() ? result.value() : Bytes{};
  }
  // `data` comes back through both loops, and its length fits the bound the
  // container reader puts on a stream of that size.
  void expect_round_trip(const Bytes& data, const char* name) const {
    const Bytes stream = coded(data);
    EXPECT_EQ(decoded(stream, static_cast<std::uint32_t>(data.size())), data) << mode << ": " << name;
    EXPECT_LE(data.size(), codec::cm_max_decoded_length(stream.size()) / 2) << mode << ": " << name;
  }
};

const Loops kLoops[] = {
    {"max", codec::cm_compress, codec::cm_decompress, codec::cm_decompress_watched,
     model::CM_CONFIG_MAX, kMediumInput, kLargeInput},
    {"balanced", codec::gru_compress, codec::gru_decompress, codec::gru_decompress_watched,
     model::CM_CONFIG_BALANCED, kMediumInput / 100, kLargeInput / 100},
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CmLoops, EmptyInputCodesToFourZeroBytes) {
  for (const Loops& loops : kLoops) EXPECT_EQ(loops.coded({}), (Bytes{0, 0, 0, 0})) << loops.mode;
}

TEST(CMEngine, CodesTheFirstBitAtEvenOdds) {
  auto engine = model::CMEngine::with_config(kTinyConfig);
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine->predict(), 2048u);
  for (std::int32_t x : engine->inputs().values) EXPECT_EQ(x, 0);
  // So a single byte whose first bit is 1 starts the stream at 0x80 or above.
  const Loops& max = kLoops[0];
  EXPECT_GE(max.coded({0xC3})[0], 0x80);
  EXPECT_LT(max.coded({0x43})[0], 0x80);
}

TEST(CmLoops, RoundTripEveryKindOfInput) {
  for (const Loops& loops : kLoops) {
    std::mt19937 rng(7);
    Bytes random(loops.medium);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    Bytes ramp(256 * (loops.medium >= 10000 ? 4 : 1));
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
    std::string text;
    for (std::size_t i = 0; i < loops.medium / 333 + 1; ++i) {
      text.append("The quick brown fox ").append(std::to_string(i * 7919));
      text.append(" jumps over_the lazy DOG.\n");
    }
    std::string json = "{\"items\":[";
    for (std::size_t i = 0; i < loops.medium / 200 + 1; ++i) {
      json.append(i ? "," : "").append("{\"id\":").append(std::to_string(i));
      json.append(",\"name\":\"n\\u00e9").append(std::to_string(i % 13));
      json.append("\",\"ok\":").append(i % 3 ? "true" : "false").append(",\"v\":null}");
    }
    json.append("]}");

    const struct {
      const char* name;
      Bytes data;
    } cases[] = {
        {"one NUL byte", {0x00}},
        {"one 0xFF byte", {0xFF}},
        {"two bytes", {'{', '}'}},
        {"every byte value", ramp},
        {"random binary", random},
        {"a long run of one byte", Bytes(loops.large / 8, 'a')},
        {"NUL bytes (past a 16-bit count in release builds of max)", Bytes(loops.medium, 0)},
        {"text", bytes_of(text)},
        {"json", bytes_of(json)},
    };
    for (const auto& c : cases) loops.expect_round_trip(c.data, c.name);
  }
}

TEST(CmLoops, RoundTripACorpusLog) {
  for (const Loops& loops : kLoops) {
    const Bytes ndjson = read_corpus_prefix("zeek_dns.ndjson", loops.large);
    if (ndjson.empty()) GTEST_SKIP() << "corpus file zeek_dns.ndjson absent from " KELVANE_CORPUS_DIR;
    loops.expect_round_trip(ndjson, "zeek_dns.ndjson");
  }
}

TEST(CmLoops, CompressRedundantInput) {
  for (const Loops& loops : kLoops) {
    const Bytes run(loops.medium, 'a');
    EXPECT_LT(loops.coded(run).size(), 400u) << loops.mode;
  }
}

TEST(CmLoops, CompressACorpusLogToAQuarter) {
  for (const Loops& loops : kLoops) {
    // Below about a kilobyte the stream's start-up costs hide the gain.
    const Bytes ndjson = read_corpus_prefix("zeek_mixed.ndjson", std::max<std::size_t>(loops.medium, 1000));
    if (ndjson.empty()) GTEST_SKIP() << "corpus file zeek_mixed.ndjson absent from " KELVANE_CORPUS_DIR;
    EXPECT_LT(loops.coded(ndjson).size(), ndjson.size() / 4) << loops.mode;
  }
}

TEST(CmLoops, ZeroLengthGivesNothingWhateverThePayload) {
  for (const Loops& loops : kLoops) {
    for (const Bytes& payload : {Bytes{}, Bytes{1, 2, 3}, Bytes(100, 0xFF)}) {
      EXPECT_TRUE(loops.decoded(payload, 0).empty()) << loops.mode;
    }
  }
}

TEST(CmLoops, CutForeignOrEmptyPayloadsStillGiveTheDeclaredLength) {
  for (const Loops& loops : kLoops) {
    Bytes data(loops.medium / 50, 'x');
    for (char c : std::string("tail of the input")) data.push_back(static_cast<std::uint8_t>(c));
    const Bytes stream = loops.coded(data);
    const Bytes cut(stream.begin(), stream.begin() + 3);
    std::mt19937 rng(3);
    Bytes noise(64);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t declared = static_cast<std::uint32_t>(data.size() * 2);
    for (const Bytes& payload : {cut, noise, Bytes{}}) {
      EXPECT_EQ(loops.decoded(payload, declared).size(), declared) << loops.mode;
    }
  }
}

TEST(CmLoops, RejectTableSizesThatAreNotPowersOfTwo) {
  model::CMConfig bad = kTinyConfig;
  bad.word_table_size = 3000;
  for (const Loops& loops : kLoops) {
    for (auto result : {loops.compress(bytes_of("x"), bad),
                        loops.decompress(Bytes{0, 0, 0, 0}, 1, bad)}) {
      ASSERT_FALSE(result.ok()) << loops.mode;
      EXPECT_EQ(result.error().kind, kvn::ErrorKind::Other) << loops.mode;
    }
  }
}

// The reader's watch, recording each length it saw and the one it asked
// for next.
class RecordingWatch final : public codec::DecodeWatch {
 public:
  RecordingWatch(const codec::ContainerHeader& header, std::uint32_t out_len) : inner_(header, out_len) {}
  std::uint64_t next_check() const noexcept override { return inner_.next_check(); }
  kvn::Status check(kvn::ByteSpan decoded) override {
    kvn::Status status = inner_.check(decoded);
    steps.push_back({decoded.size(), inner_.next_check()});
    return status;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;  // (seen, asked for next)

 private:
  codec::EmbeddedChainWatch inner_;
};

// A stream that carries its chain is watched as it is decoded: the chain's
// length at 4 bytes, the chain once it is there. Each row codes a block (a
// u32 length, the chain, the text) and decodes it under the watch, `extra`
// zero bytes of stream past it. After every check the watch asks for a
// later length, so no block makes a decode stand still; a chain of length 0
// is complete at once and leaves the text as it stands.
TEST(EmbeddedChainWatch, ChecksEachLengthOnceAndMovesOn) {
  codec::ContainerHeader header;
  header.flags = kvn::FLAG_EMBEDDED_METADATA;
  header.original_size = 11;  // "hello world"
  const std::uint64_t cap = header.metadata_capacity();
  const Bytes unknown_record = {1, 200, 0, 0, 0, 0};  // changes nothing: its budget is the original
  struct Row {
    const char* name;
    std::uint64_t meta_len;
    Bytes chain;
    std::string text;
    std::string error;  // empty: the block decodes as it was coded
    std::uint32_t extra = 0;
  };
  const Row rows[] = {
      {"length 0: no chain", 0, {}, "hello world", ""},
      {"length 0, a text that is not the original", 0, {}, "hello world!",
       "size mismatch: header says 11 bytes, got 12"},
      {"length 1: a chain of no record", 1, {0}, "hello world", ""},
      {"length 3: a record cut in its framing", 3, {1, 200, 0}, "hello world",
       "transform record truncated"},
      {"a chain whose budget is exactly the text", 6, unknown_record, "hello world", ""},
      {"one byte past that budget", 6, unknown_record, "hello world!",
       "CM stream length 22 exceeds the 21 bytes its transforms can rebuild the original from"},
      {"the cap + 1", cap + 1, {}, "", "embedded metadata: meta_len 65548 exceeds the 65547 bytes "
       "a transform chain may hold", static_cast<std::uint32_t>(cap + 1)},
      {"a length past the block", 100, {}, "", "embedded metadata: stream too short for metadata "
       "(104 bytes needed, 54 available)", 50},
  };
  for (const Loops& loops : kLoops) {
    header.mode = loops.mode[0] == 'm' ? 0 : 1;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(loops.mode) + ": " + row.name);
      Bytes block;
      kvn::append_u32_le(block, static_cast<std::uint32_t>(row.meta_len));
      block.insert(block.end(), row.chain.begin(), row.chain.end());
      block.insert(block.end(), row.text.begin(), row.text.end());
      const auto out_len = static_cast<std::uint32_t>(block.size() + row.extra);
      RecordingWatch watch(header, out_len);
      auto decoded = loops.decompress_watched(loops.coded(block), out_len, kTinyConfig, watch);
      if (row.error.empty()) {
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, block);
      } else {
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().message, row.error);
        EXPECT_EQ(decoded.error().kind, kvn::ErrorKind::InvalidData);
      }
      ASSERT_FALSE(watch.steps.empty());
      for (const auto& [seen, next] : watch.steps) EXPECT_GT(next, seen);
    }
  }
  // A chain as long as the cap passes its length check and is awaited.
  codec::EmbeddedChainWatch watch(header, static_cast<std::uint32_t>(4 + cap));
  Bytes length;
  kvn::append_u32_le(length, static_cast<std::uint32_t>(cap));
  EXPECT_TRUE(watch.check(length).ok());
  EXPECT_EQ(watch.next_check(), 4 + cap);
}

#if !defined(__SANITIZE_ADDRESS__)
// With the address space capped below the full-size engine, building it must
// fail with the library's out-of-memory error, not crash; so must the output
// of a declared 4 GiB. Runs in a child process so the cap does not reach the
// other tests.
TEST(CmLoops, ReportMemoryTheyCannotHaveAsOutOfMemory) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit cap{std::size_t{256} << 20, std::size_t{256} << 20};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    const kvn::CodecError oom = kvn::other_error(kvn::kOutOfMemory);
    bool refused = true;
    for (const Loops& loops : kLoops) {
      for (const auto& result : {loops.compress(bytes_of("x"), loops.full_size),
                                 loops.decompress(Bytes{0, 0, 0, 0}, 1, loops.full_size),
                                 loops.decompress(Bytes{0, 0, 0, 0}, 0xFFFFFFFFu, kTinyConfig)}) {
        refused = refused && !result.ok() && result.error() == oom;
      }
    }
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
