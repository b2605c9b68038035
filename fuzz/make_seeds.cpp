// Writes the seed corpora of the fuzz targets:
//   kelvane_fuzz_seeds <seeds-dir>
// fills <seeds-dir>/fuzz_decompress (containers: valid ones of every payload
// kind, containers cut short, headers with forged lengths and fields),
// <seeds-dir>/fuzz_fast_roundtrip (inputs to compress),
// <seeds-dir>/typed_reverse_fuzz (columnar texts, their typed streams and
// streams forged by hand), the typed-column inputs of
// <seeds-dir>/transform_roundtrip_fuzz, the decoded blocks of
// <seeds-dir>/cm_embedded_fuzz and the sample layouts of
// <seeds-dir>/dict_coder_fuzz. Containers are built
// by hand with zstd, brotli and zlib, so each seed holds exactly the field it
// is named after, and also by the driver for the round-trip inputs.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "columnar_text.hpp"
#include "format/format.hpp"
#include "format/transform.hpp"
#include "format/typed_encoding/typed_encoding.hpp"
#include "kvn/bytes.hpp"
#include "kvn/container.hpp"

namespace kvn = kelvane::kvn;
namespace codec = kelvane::codec;
namespace fs = std::filesystem;
using kvn::Bytes;

namespace {

// The directory `write_seed` writes into. `main` points it at one corpus before each writer runs.
// `write_typed_transform_seeds` moves it to the sibling `reverse_preprocess_fuzz` partway through,
// and `write_driver_seeds` writes wherever it was left, which is `fuzz_decompress`.
fs::path g_dir;

// Each seed replaces any file of the same name. If the stream reports a failure after the write,
// the program exits with status 1, so later corpora are not written.
void write_seed(const std::string& name, const Bytes& bytes) {
  std::ofstream out(g_dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (g_dir / name).c_str());
    std::exit(1);
  }
}

// The bytes of `s` without a terminator. A literal holding NUL bytes must be passed with its
// length, as the `mode..._payload_7` seed does, or the view stops at the first NUL.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// zlib's CRC-32 started from 0, the value `valid` stores in the header's crc field; an empty input
// gives 0.
std::uint32_t crc_of(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32_z(0L, b.data(), b.size()));
}

// The buffer is sized to ZSTD_compressBound, so a single call always has room. Any zstd error ends
// the program with status 1 rather than writing a broken seed. Level 3 is the default; metadata
// sections and the bombs use 19.
Bytes zstd_frame(const Bytes& data, int level = 3) {
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) std::exit(1);
  out.resize(n);
  return out;
}

// Quality 11 with a window of 22 bits. When the size bound comes back 0, a buffer of the input
// size plus 1024 bytes is used instead. `n` goes in as the buffer's capacity and comes back as the
// bytes written, which the buffer is then cut to.
Bytes brotli_stream(const Bytes& data, int mode = BROTLI_MODE_TEXT) {
  std::size_t n = BrotliEncoderMaxCompressedSize(data.size());
  Bytes out(n == 0 ? data.size() + 1024 : n);
  n = out.size();
  if (!BrotliEncoderCompress(11, 22, static_cast<BrotliEncoderMode>(mode), data.size(),
                             data.data(), &n, out.data())) {
    std::exit(1);
  }
  out.resize(n);
  return out;
}

// The container header's fields in the order `container` writes them: 4+1+1+1+1+8+8+4+4 = 32
// bytes. That is why the cuts below use 31 (one byte short of a header), 33, and offsets of 32
// plus something. The defaults give mode 2, format 0, no flags and the current magic and version.
struct Header {
  std::uint32_t magic = kvn::KVN_MAGIC;
  std::uint8_t version = kvn::KVN_VERSION;
  std::uint8_t mode = 2;
  std::uint8_t format = 0;
  std::uint8_t flags = 0;
  std::uint64_t original_size = 0;
  // Left empty, the written length matches the payload; set, the field is forged to any value.
  std::optional<std::uint64_t> compressed_size;  // default: the payload length
  std::uint32_t crc = 0;
  std::optional<std::uint32_t> meta_len;  // default: the section length
};

// Writes the 32-byte header, then the section, then the payload. A seed differs from a consistent
// container only in the fields it sets. For example, `meta_len` left empty equals
// `section.size()`, so an empty section gives 0.
Bytes container(const Header& h, const Bytes& section, const Bytes& payload) {
  Bytes out;
  kvn::append_u32_le(out, h.magic);
  kvn::append_u8(out, h.version);
  kvn::append_u8(out, h.mode);
  kvn::append_u8(out, h.format);
  kvn::append_u8(out, h.flags);
  kvn::append_u64_le(out, h.original_size);
  kvn::append_u64_le(out, h.compressed_size.value_or(payload.size()));
  kvn::append_u32_le(out, h.crc);
  kvn::append_u32_le(out, h.meta_len.value_or(static_cast<std::uint32_t>(section.size())));
  kvn::append_bytes(out, section);
  kvn::append_bytes(out, payload);
  return out;
}

// A correct header for `original` with the given payload.
Bytes valid(const Bytes& original, std::uint8_t flags, const Bytes& section, const Bytes& payload) {
  Header h;
  h.flags = flags;
  h.original_size = original.size();
  h.crc = crc_of(original);
  return container(h, section, payload);
}

// The first `n` bytes of `b`; `n` must be at most `b.size()`.
Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// u32 |M|, M, T.
Bytes embedded_block(const Bytes& meta, const Bytes& data) {
  // The length prefix counts only the metadata, so a reader finds the text's start at 4 + |M|.
  Bytes block;
  kvn::append_u32_le(block, static_cast<std::uint32_t>(meta.size()));
  kvn::append_bytes(block, meta);
  kvn::append_bytes(block, data);
  return block;
}

// A DictPayload with a raw-content dictionary and `chunk`-byte chunks.
Bytes dict_payload(const Bytes& data, std::size_t chunk) {
  // The dictionary is the first 256 bytes of the data itself, or all of it when shorter. The
  // layout is u32 dictionary size, the dictionary, u32 chunk count, then each chunk as a u32 frame
  // length and a zstd frame compressed with that dictionary. The chunk count rounds up: 10,000
  // bytes in 4096-byte chunks gives 3 chunks of 4096, 4096 and 1808. `chunk` must not be 0. One
  // context serves all chunks and is freed at the end.
  const Bytes dict(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(256, data.size())));
  Bytes out;
  kvn::append_u32_le(out, static_cast<std::uint32_t>(dict.size()));
  kvn::append_bytes(out, dict);
  const std::size_t chunks = (data.size() + chunk - 1) / chunk;
  kvn::append_u32_le(out, static_cast<std::uint32_t>(chunks));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t len = std::min(chunk, data.size() - at);
    Bytes frame(ZSTD_compressBound(len));
    const std::size_t n = ZSTD_compress_usingDict(cctx, frame.data(), frame.size(), data.data() + at,
                                                  len, dict.data(), dict.size(), 3);
    if (ZSTD_isError(n)) std::exit(1);
    kvn::append_u32_le(out, static_cast<std::uint32_t>(n));
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// Four records of one shape. `ok` holds true, false and null, so one column mixes value kinds.
const char* const kNdjson =
    "{\"ts\":\"2024-03-01T12:00:00.000Z\",\"host\":\"a1\",\"status\":200,\"bytes\":512,\"ok\":true}\n"
    "{\"ts\":\"2024-03-01T12:00:01.250Z\",\"host\":\"a2\",\"status\":404,\"bytes\":0,\"ok\":false}\n"
    "{\"ts\":\"2024-03-01T12:00:02.500Z\",\"host\":\"a1\",\"status\":200,\"bytes\":2048,\"ok\":true}\n"
    "{\"ts\":\"2024-03-01T12:00:03.750Z\",\"host\":\"a3\",\"status\":500,\"bytes\":17,\"ok\":null}\n";

// Nested objects, arrays of two, none and one element, a string with an escaped quote and
// backslash, and numbers with a fraction, an exponent and a sign.
const char* const kNested =
    "{\"id\":1,\"req\":{\"method\":\"GET\",\"path\":\"/a\"},\"tags\":[\"x\",\"y\"],\"lat\":0.25}\n"
    "{\"id\":2,\"req\":{\"method\":\"POST\",\"path\":\"/b\"},\"tags\":[],\"lat\":1.5e3}\n"
    "{\"id\":3,\"req\":{\"method\":\"GET\",\"path\":\"/a\\\"q\\\\\"},\"tags\":[\"z\"],\"lat\":-7}\n";

// Records with three different key sets interleaved, the last lacking `b`, so no single uniform
// layout fits.
const char* const kMixedShapes =
    "{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n{\"c\":[1,2]}\n{\"a\":3,\"b\":\"z\"}\n"
    "{\"c\":[3]}\n{\"a\":4}\n";

// A top-level array of objects whose `v` column ends in null.
const char* const kJsonArray =
    "[{\"name\":\"alpha\",\"n\":1,\"v\":1.25},{\"name\":\"beta\",\"n\":2,\"v\":2.5},"
    "{\"name\":\"gamma\",\"n\":3,\"v\":null}]";

// `lines` NDJSON records of one shape with varying values: large enough for
// the columnar transforms and the dictionary coder to be chosen.
std::string generated_ndjson(int lines) {
  // A fixed-seed linear congruential generator, so a run writes the same records each time.
  // `next(n)` takes the state's bits from 16 upward, modulo `n`.
  std::uint32_t x = 12345;
  auto next = [&x](std::uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  const char* methods[] = {"GET", "POST", "PUT"};
  const int statuses[] = {200, 200, 200, 404, 500};
  std::string out;
  char line[256];
  // The minutes field is (i/60)%60 and the seconds i%60, so 200 lines span minutes 0 to 3.
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof(line),
                  "{\"ts\":\"2024-03-01T12:%02d:%02d.%03uZ\",\"host\":\"h%u\",\"status\":%d,"
                  "\"bytes\":%u,\"req\":{\"m\":\"%s\",\"p\":\"/x/%u\"}}\n",
                  (i / 60) % 60, i % 60, next(1000), next(4), statuses[next(5)], next(100000),
                  methods[next(3)], next(50));
    out += line;
  }
  return out;
}

// Every file written here is also read back by `write_driver_seeds`, so adding a seed here also
// adds two driver containers.
void write_roundtrip_seeds() {
  write_seed("empty", {});
  write_seed("one_byte", text("x"));
  write_seed("blanks", text(" \t\r\n\f "));
  // A vertical tab (0x0b) before the first brace.
  write_seed("vt_then_brace", text("\x0b{\"a\":1}\n{\"a\":2}\n"));
  write_seed("text_31", text("thirty-one bytes of plain text."));
  write_seed("number_array", text("[1,2,3,4.5,-6e7]"));
  write_seed("object", text("{\"k\":{\"n\":[true,false,null]}}"));
  // '{' and '[' are odd bytes (turbo); a leading blank or newline runs the race.
  write_seed("ndjson_turbo", text(kNdjson));
  write_seed("ndjson_race", text(std::string("\n") + kNdjson));
  write_seed("nested_race", text(std::string(" ") + kNested));
  write_seed("mixed_shapes_race", text(std::string("\n") + kMixedShapes));
  write_seed("json_array_race", text(std::string(" ") + kJsonArray));
  write_seed("json_array_turbo", text(kJsonArray));
  write_seed("columns_race", text("\n" + generated_ndjson(200)));
  write_seed("columns_turbo", text(generated_ndjson(120)));
  Bytes binary;
  // Bytes of (i*37) ^ (i>>3), cut to their low 8 bits.
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<std::uint8_t>((i * 37) ^ (i >> 3)));
  write_seed("binary", binary);
}

// `data` is the four NDJSON records, and `zstd_payload` its single frame. Most seeds below reuse
// both, so each differs from the valid `zstd` container in the one field or section it is named
// after.
void write_decompress_seeds() {
  const Bytes data = text(kNdjson);
  const Bytes zstd_payload = zstd_frame(data);
  const Bytes zstd_container = valid(data, 0, {}, zstd_payload);
  const Bytes brotli_container = valid(data, kvn::FLAG_BROTLI, {}, brotli_stream(data));

  write_seed("empty", {});
  // 31 bytes: one short of a whole header.
  write_seed("short_31", cut(zstd_container, 31));
  write_seed("header_only", valid({}, 0, {}, {}));  // empty payload: no frames, empty result
  write_seed("zstd", zstd_container);
  write_seed("zstd_empty_input", valid({}, 0, {}, zstd_frame({})));
  {
    // Two frames back to back, the first holding bytes 0 to 99, so `data` must hold more than 100
    // bytes.
    Bytes two = zstd_frame(cut(data, 100));
    kvn::append_bytes(two, zstd_frame(Bytes(data.begin() + 100, data.end())));
    write_seed("zstd_two_frames", valid(data, 0, {}, two));
  }
  {
    Bytes trailing = zstd_container;
    kvn::append_bytes(trailing, text("trailing bytes are ignored"));
    write_seed("zstd_trailing", trailing);
  }
  write_seed("brotli", brotli_container);
  write_seed("brotli_generic", valid(data, kvn::FLAG_BROTLI, {}, brotli_stream(data, BROTLI_MODE_GENERIC)));
  write_seed("brotli_and_dict_flags", valid(data, kvn::FLAG_BROTLI | kvn::FLAG_DICT, {}, brotli_stream(data)));
  // The flags byte's top three bits are set over an ordinary zstd payload.
  write_seed("high_flag_bits", valid(data, 0xE0, {}, zstd_payload));
  {
    // Forty copies of the records, so `dict_payload` cuts several 4096-byte chunks that all share
    // one dictionary.
    Bytes big;
    for (int i = 0; i < 40; ++i) kvn::append_bytes(big, data);
    write_seed("dict", valid(big, kvn::FLAG_DICT, {}, dict_payload(big, 4096)));
  }

  // Metadata: a chain with one record of a kind no reader knows (skipped).
  kelvane::format::transform::TransformChain chain;
  // The record kind 200 is not one a reader knows, so the chain changes nothing.
  chain.records.push_back({200, text("opaque")});
  const Bytes meta = chain.serialize();
  write_seed("metadata_raw", valid(data, kvn::FLAG_HAS_METADATA, meta, zstd_payload));
  write_seed("metadata_zstd",
             valid(data, kvn::FLAG_HAS_METADATA | kvn::FLAG_METADATA_ZSTD, zstd_frame(meta, 19), zstd_payload));
  // The zstd-metadata flag without FLAG_HAS_METADATA and with an empty section, so `meta_len` is
  // 0.
  write_seed("metadata_zstd_flag_no_section", valid(data, kvn::FLAG_METADATA_ZSTD, {}, zstd_payload));
  {
    // A section that inflates past original_size + 64 KiB.
    kelvane::format::transform::TransformChain large;
    // One MiB of zeros in a single record; level 19 shrinks it to a small section.
    large.records.push_back({200, Bytes(std::size_t{1} << 20, 0)});
    write_seed("metadata_zstd_beyond_capacity",
               valid(data, kvn::FLAG_HAS_METADATA | kvn::FLAG_METADATA_ZSTD,
                     zstd_frame(large.serialize(), 19), zstd_payload));
  }
  write_seed("metadata_bad_chain", valid(data, kvn::FLAG_HAS_METADATA, text("\x02\x01\xff\xff"), zstd_payload));
  // The payload frame holds the block, u32 |meta|, meta and then the text, rather than the text
  // alone.
  write_seed("embedded_zstd", valid(data, kvn::FLAG_EMBEDDED_METADATA, {}, zstd_frame(embedded_block(meta, data))));
  write_seed("embedded_brotli", valid(data, kvn::FLAG_EMBEDDED_METADATA | kvn::FLAG_BROTLI, {},
                                      brotli_stream(embedded_block(meta, data))));
  write_seed("embedded_empty_meta", valid(data, kvn::FLAG_EMBEDDED_METADATA, {}, zstd_frame(embedded_block({}, data))));
  // A decoded payload of three bytes, too short even for the block's four-byte length.
  write_seed("embedded_3_bytes", valid(data, kvn::FLAG_EMBEDDED_METADATA, {}, zstd_frame(text("abc"))));
  {
    Bytes forged;
    // The block declares 0xFFFFFFFF bytes of metadata but only ten bytes follow.
    kvn::append_u32_le(forged, 0xFFFFFFFFu);
    kvn::append_bytes(forged, text("ten bytes!"));
    write_seed("embedded_meta_len_max", valid(data, kvn::FLAG_EMBEDDED_METADATA, {}, zstd_frame(forged)));
  }

  // Header fields.
  {
    // `h` is reset to the defaults before each seed, so each one carries only its named field;
    // `mode_3` also sets format 11.
    Header h;
    h.magic = 0x034E5641u;
    write_seed("bad_magic", container(h, {}, zstd_payload));
    h = Header{};
    h.version = 2;
    write_seed("version_2", container(h, {}, zstd_payload));
    h = Header{};
    h.mode = 3;
    h.format = 11;
    write_seed("mode_3", container(h, {}, zstd_payload));
    h = Header{};
    h.format = 11;
    write_seed("format_11", container(h, {}, zstd_payload));
  }

  // Context-mixing modes: only the checks before any engine is built.
  for (std::uint8_t mode : {0, 1}) {
    Header h;
    h.mode = mode;
    const std::string m = std::to_string(mode);
    // The explicit length 7 keeps the six NUL bytes that a plain literal would drop.
    write_seed("mode" + m + "_payload_7", container(h, {}, text(std::string_view("\x05\0\0\0\0\0\0", 7))));
    Bytes neural;
    kvn::append_u64_le(neural, kvn::NEURAL_FLAG | 5);
    kvn::append_bytes(neural, text("abcdefgh"));
    write_seed("mode" + m + "_neural", container(h, {}, neural));
  }

  // Forged lengths.
  {
    // `h` carries over between these seeds. `meta_len_ignored` has flags 0 with a huge `meta_len`,
    // and `meta_len_zero_with_flag` keeps its correct size and CRC while claiming metadata of
    // length 0.
    Header h;
    h.flags = kvn::FLAG_HAS_METADATA;
    h.meta_len = 0xFFFFFFFFu;
    write_seed("meta_len_max", container(h, {}, zstd_payload));
    h.meta_len = 0xFFFFFFF0u;
    h.flags = 0;
    h.original_size = data.size();
    h.crc = crc_of(data);
    write_seed("meta_len_ignored", container(h, {}, zstd_payload));
    h.meta_len = 0;
    h.flags = kvn::FLAG_HAS_METADATA;
    write_seed("meta_len_zero_with_flag", container(h, {}, zstd_payload));
  }
  {
    // Size and CRC are correct here, so each seed's one wrong field is the only fault.
    Header h;
    h.original_size = data.size();
    h.crc = crc_of(data);
    h.compressed_size = 0xFFFFFFFFu;
    write_seed("compressed_size_max", container(h, {}, zstd_payload));
    // 2^32 plus the real length: the low 32 bits match the payload and only the high bits are
    // wrong.
    h.compressed_size = (std::uint64_t{1} << 32) | zstd_payload.size();
    write_seed("compressed_size_high_bits", container(h, {}, zstd_payload));
    h.compressed_size = std::nullopt;
    h.original_size = ~std::uint64_t{0};
    write_seed("original_size_max", container(h, {}, zstd_payload));
    h.original_size = data.size() + 1;
    write_seed("original_size_off_by_one", container(h, {}, zstd_payload));
    h.original_size = data.size();
    // Flips the CRC's lowest bit, so the value is wrong by exactly one bit.
    h.crc ^= 1;
    write_seed("crc_wrong", container(h, {}, zstd_payload));
  }
  {
    // A frame that declares 2^40 bytes of content but carries 5.
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
    kvn::append_u64_le(frame, std::uint64_t{1} << 40);
    kvn::append_bytes(frame, Bytes{0x29, 0x00, 0x00});
    kvn::append_bytes(frame, text("hello"));
    // The header is valid for "hello", so only the frame's declared content size disagrees with
    // what it holds.
    write_seed("zstd_declared_huge", valid(text("hello"), 0, {}, frame));
  }
  {
    // Output far beyond 2 x original_size + 65536.
    const Bytes zeros(8u << 20, 0);
    Header h;
    h.original_size = 10;
    write_seed("zstd_bomb", container(h, {}, zstd_frame(zeros, 19)));
    h.flags = kvn::FLAG_BROTLI;
    write_seed("brotli_bomb", container(h, {}, brotli_stream(zeros)));
  }
  {
    // Dictionary payloads whose counts claim far more than follows: a dictionary size of
    // 0xFFFFFFFF, then an empty dictionary with 0xFFFFFFFF chunks and a first chunk length of
    // 0xFFFFFFF0.
    Bytes forged;
    kvn::append_u32_le(forged, 0xFFFFFFFFu);
    kvn::append_bytes(forged, text("dictionary?"));
    write_seed("dict_size_max", valid(data, kvn::FLAG_DICT, {}, forged));
    forged.clear();
    kvn::append_u32_le(forged, 0);
    kvn::append_u32_le(forged, 0xFFFFFFFFu);
    kvn::append_u32_le(forged, 0xFFFFFFF0u);
    write_seed("dict_chunks_max", valid(data, kvn::FLAG_DICT, {}, forged));
  }

  // Cut containers.
  write_seed("zstd_cut_33", cut(zstd_container, 33));
  write_seed("zstd_cut_half", cut(zstd_container, 32 + zstd_payload.size() / 2));
  write_seed("zstd_cut_last", cut(zstd_container, zstd_container.size() - 1));
  // Half the container plus 16 bytes, so the cut falls inside the brotli stream.
  write_seed("brotli_cut_half", cut(brotli_container, brotli_container.size() / 2 + 16));
  {
    const Bytes with_meta = valid(data, kvn::FLAG_HAS_METADATA, meta, zstd_payload);
    // The cut falls halfway through the metadata section, which starts at byte 32.
    write_seed("metadata_cut", cut(with_meta, 32 + meta.size() / 2));
    Bytes cut_frame = zstd_frame(embedded_block(meta, data));
    // The frame loses its last three bytes while the header's sizes stay those of the whole input.
    cut_frame.resize(cut_frame.size() - 3);
    write_seed("embedded_frame_cut", valid(data, kvn::FLAG_EMBEDDED_METADATA, {}, cut_frame));
  }
}

// Containers written by the driver itself, for each round-trip input, with
// and without turbo.
void write_driver_seeds(const fs::path& inputs) {
  // Reads every file in `inputs`, including `empty`, and compresses it in mode 2 with automatic
  // format detection, once without turbo and once with it. The output goes to `g_dir`, which
  // `main` still has set to `fuzz_decompress`. A failure ends the program with status 1.
  for (const auto& entry : fs::directory_iterator(inputs)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (bool turbo : {false, true}) {
      Bytes out;
      if (!codec::compress_with_all_options(input, 2, kvn::FORMAT_AUTO, std::nullopt, turbo, out).ok()) {
        std::fprintf(stderr, "driver failed on %s\n", entry.path().c_str());
        std::exit(1);
      }
      write_seed("driver_" + entry.path().filename().string() + (turbo ? "_turbo" : "_race"), out);
    }
  }
}

}  // namespace

// ---- the typed column stream ----

using test_support::columnar;

// Row `i` of a log record whose fields cover every value class the typed
// stream encodes; `nulls` puts null into some of them.
struct TypedRow {
  // Each field is the value's JSON text: strings keep their quotes, and a null field holds `null`.
  std::string ts, uuid, method, status, bytes, ok, rtt, note;
};
// Depends only on `i`. For example, i = 0 gives status 500 (0 % 5 == 0 adds 300), bytes -5000, ok
// false and rtt "0.05"; i = 1 gives status 200, bytes 995003, ok true and rtt "1.15". With
// `nulls`, i % 3 == 1 nulls four fields and i % 5 == 2 two more, so i = 7 has six null fields.
TypedRow typed_row(int i, bool nulls) {
  char buf[64];
  TypedRow row;
  std::snprintf(buf, sizeof buf, "\"2024-03-01T12:%02d:%02d.%03dZ\"", (i / 60) % 60, i % 60, (i * 37) % 1000);
  row.ts = buf;
  // The first group is the product in unsigned 32-bit arithmetic, which wraps for larger `i`; the
  // last group is i × 7919 padded to 12 hex digits.
  std::snprintf(buf, sizeof buf, "\"%08x-e89b-12d3-a456-%012x\"", 0x1234567u * static_cast<unsigned>(i + 1),
                static_cast<unsigned>(i * 7919));
  row.uuid = buf;
  const char* methods[] = {"\"GET\"", "\"POST\"", "\"PUT\""};
  row.method = methods[i % 3];
  row.status = std::to_string(200 + (i % 5 == 0 ? 300 : 0));
  row.bytes = std::to_string(static_cast<long long>(i) * 1000003 - 5000);
  row.ok = i % 4 ? "true" : "false";
  row.rtt = std::to_string(i % 10) + "." + std::to_string(i % 7) + "5";
  row.note = "\"n" + std::to_string(i) + "\"";
  if (nulls && i % 3 == 1) row.ts = row.status = row.ok = row.note = "null";
  if (nulls && i % 5 == 2) row.uuid = row.method = "null";
  return row;
}

// Transposes rows into eight columns in a fixed order: ts, uuid, method, status, bytes, ok, rtt
// and note, each holding `rows` values.
std::vector<std::vector<std::string>> typed_columns(int rows, bool nulls) {
  std::vector<std::vector<std::string>> columns(8);
  for (int i = 0; i < rows; ++i) {
    const TypedRow r = typed_row(i, nulls);
    for (const auto& [c, v] : {std::pair{0, r.ts}, {1, r.uuid}, {2, r.method}, {3, r.status},
                               {4, r.bytes}, {5, r.ok}, {6, r.rtt}, {7, r.note}}) {
      columns[c].push_back(v);
    }
  }
  return columns;
}

// A record is its tag byte, a u32 body length, then the body.
void append_record(Bytes& stream, std::uint8_t tag, const Bytes& body) {
  stream.push_back(tag);
  kvn::append_u32_le(stream, static_cast<std::uint32_t>(body.size()));
  kvn::append_bytes(stream, body);
}

// A stream of the given (tag, body) records, its schema one String entry per column.
Bytes forged_stream(const std::vector<std::pair<std::uint8_t, Bytes>>& records) {
  // The schema is a u16 count and two bytes per record, so its length is 2 + 2n: two records give
  // a 6-byte schema. The stream then repeats the count, gives the schema's u32 length, the schema
  // and each record.
  Bytes schema;
  kvn::append_u16_le(schema, static_cast<std::uint16_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) kvn::append_bytes(schema, Bytes{9, 0});
  Bytes stream;
  kvn::append_u16_le(stream, static_cast<std::uint16_t>(records.size()));
  kvn::append_u32_le(stream, static_cast<std::uint32_t>(schema.size()));
  kvn::append_bytes(stream, schema);
  for (const auto& [tag, body] : records) append_record(stream, tag, body);
  return stream;
}

void write_typed_reverse_seeds() {
  // `extremes` holds the 64-bit integer limits, timestamps at the range's edges with the widest
  // offsets, and numbers in a mixed column with null and an empty string.
  const std::vector<std::pair<std::string, Bytes>> texts = {
      {"log", columnar(typed_columns(40, false))},
      {"log_nulls", columnar(typed_columns(40, true))},
      {"one_row", columnar(typed_columns(1, false))},
      {"extremes", columnar({{"9223372036854775807", "-9223372036854775808", "0", "-1", "1"},
                             {"\"0000-01-01T00:00:00+14:59\"", "\"9999-12-31T23:59:59-14:59\"",
                              "\"1969-12-31T23:59:59-14:59\"", "\"2024-02-29T00:00:00-14:59\"",
                              "\"2024-02-29T00:00:00-14:59\""},
                             {"946684800", "4102444800000", "1.5e3", "null", "\"\""}})},
  };
  // Each text is written as it is, and as the typed stream `preprocess` makes from it when one
  // comes back.
  for (const auto& [name, text] : texts) {
    write_seed("text_" + name, text);
    if (auto stream = kelvane::format::typed_encoding::preprocess(text)) write_seed("stream_" + name, *stream);
  }

  // Three symbols, each padded to 8 bytes, then their lengths 2, 3 and 1, then two values as a u32
  // count and, per value, a u32 length and its codes. Code 255 carries the next byte as a literal,
  // which gives the `!` of the first value.
  Bytes fsst;  // symbols "ab", "xyz", "q"; values abxyzq! and qq
  kvn::append_u16_le(fsst, 3);
  for (const char* symbol : {"ab", "xyz", "q"}) {
    Bytes padded = text(symbol);
    padded.resize(8, 0);
    kvn::append_bytes(fsst, padded);
  }
  kvn::append_bytes(fsst, Bytes{2, 3, 1});
  kvn::append_u32_le(fsst, 2);
  for (const Bytes& codes : {Bytes{0, 1, 2, 255, '!'}, Bytes{2, 2}}) {
    kvn::append_u32_le(fsst, static_cast<std::uint32_t>(codes.size()));
    kvn::append_bytes(fsst, codes);
  }
  Bytes fsst_bad = fsst;
  fsst_bad[fsst_bad.size() - 1] = 200;  // no symbol 200
  // A fixed prefix, then the digit count, the value count and the packed bytes.
  const auto hex = [](std::uint8_t digits, std::uint32_t count, const Bytes& bytes) {
    Bytes body = {4, 0, '"', 'i', 'd', '-', digits};
    kvn::append_u32_le(body, count);
    kvn::append_bytes(body, bytes);
    return body;
  };
  // The inner tag, the value count, the bitmap's u32 length and the bitmap, then the inner body.
  const auto nullable = [](std::uint8_t inner, std::uint32_t count, const Bytes& bits, const Bytes& body) {
    Bytes out = {inner};
    kvn::append_u32_le(out, count);
    kvn::append_u32_le(out, static_cast<std::uint32_t>(bits.size()));
    kvn::append_bytes(out, bits);
    kvn::append_bytes(out, body);
    return out;
  };
  // 200 bytes of 'e' and then 400 zero bytes. In the nullable record below it claims 800 values
  // under 100 bytes of 0xFF, which is 800 set bits.
  Bytes enum_bomb = {1};
  kvn::append_u32_le(enum_bomb, 200);
  kvn::append_bytes(enum_bomb, Bytes(200, 'e'));
  kvn::append_u32_le(enum_bomb, 400);
  kvn::append_bytes(enum_bomb, Bytes(400, 0));
  Bytes far_timestamp;  // base in the year 10000, then plain deltas
  kvn::append_u64_le(far_timestamp, 253402300800000000ull);
  kvn::append_bytes(far_timestamp, Bytes{1, 0, 0, 0});
  kvn::append_u32_le(far_timestamp, 3);
  kvn::append_bytes(far_timestamp, Bytes{2, 0x81, 0x01, 0x7F});
  Bytes last_timestamp;  // 9999-12-31T23:59:59Z, then one second on: past 9999
  kvn::append_u64_le(last_timestamp, 253402300799000000ull);
  kvn::append_bytes(last_timestamp, Bytes{0, 0, 0, 3});
  kvn::append_u32_le(last_timestamp, 3);
  kvn::append_bytes(last_timestamp, Bytes{1, 0x00, 0x80, 0x89, 0x7A, 0x7F});

  write_seed("forged_fsst", forged_stream({{8, fsst}, {9, hex(3, 2, {0xAB, 0xC0, 0x12, 0x30})}}));
  write_seed("forged_fsst_bad_code", forged_stream({{8, fsst_bad}}));
  // 100,000 values of zero digits with no bytes behind them.
  write_seed("forged_hex_zero_digits", forged_stream({{9, hex(0, 100000, {})}}));
  write_seed("forged_nullable_inner",
             forged_stream({{3, nullable(8, 3, {0x05}, fsst)}, {3, nullable(9, 3, {0x03}, hex(2, 2, {1, 2}))},
                            {3, nullable(1, 20, {0xFF, 0x00, 0x0F}, {0x02, 0x80})}}));
  write_seed("forged_enum_bomb", forged_stream({{5, enum_bomb}, {3, nullable(5, 800, Bytes(100, 0xFF), enum_bomb)}}));
  write_seed("forged_timestamps", forged_stream({{4, far_timestamp}, {4, last_timestamp}}));
  // Tags 12, 0 and 2, the last with a five-byte body.
  write_seed("forged_unknown_tags", forged_stream({{12, text("a\x01b")}, {0, {}}, {2, {9, 0, 0, 0, 0xA5}}}));
}

// Inputs of the transforms' round trip in "fast" mode (control byte 5:
// NDJSON, 4: JSON) whose uniform layouts get typed columns.
void write_typed_transform_seeds() {
  // Sixty rows with nulls. Array rows add a nested `geo` object, and each `sparse` row's `m`
  // object holds one of eight keys, k0 to k7.
  std::string ndjson, array = "[", sparse = "{\"rows\": [";
  for (int i = 0; i < 60; ++i) {
    const TypedRow r = typed_row(i, true);
    const std::string fields = "\"ts\":" + r.ts + ",\"id\":" + r.uuid + ",\"method\":" + r.method +
                               ",\"status\":" + r.status + ",\"bytes\":" + r.bytes + ",\"ok\":" + r.ok +
                               ",\"rtt\":" + r.rtt + ",\"note\":" + r.note;
    ndjson += "{" + fields + "}\n";
    array += std::string(i ? ", " : "") + "{" + fields + ",\"geo\":{\"lat\":" + std::to_string(i % 90) +
             ".5,\"lon\":" + std::to_string(i % 7) + "}}";
    sparse += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"m\":{\"k" +
              std::to_string(i % 8) + "\":" + std::to_string(i % 3) + "}}";
  }
  // The leading control byte picks the format as described above: 5 for NDJSON, 4 for JSON.
  write_seed("ndjson_typed_fast", text("\x05" + ndjson));
  write_seed("json_array_typed_nested_fast", text("\x04" + array + "]"));
  // The sparse array sits inside an object under `rows`, so it is nested rather than top-level.
  write_seed("json_array_sparse_nested_fast", text("\x04" + sparse + "]}"));

  // The same, transformed, for the reverse of arbitrary chains: u16 chain
  // length, the chain's bytes, then the transformed text.
  g_dir = g_dir.parent_path() / "reverse_preprocess_fuzz";
  fs::create_directories(g_dir);
  const auto transformed = [](const std::string& input, kvn::FormatHint hint) {
    // Runs the forward transforms in Fast mode with the given hint. The seed is a u16 chain
    // length, the serialized chain and the transformed text.
    const auto pre = kelvane::format::preprocess(text(input), static_cast<std::uint8_t>(hint),
                                                 static_cast<std::uint8_t>(kvn::CompressionMode::Fast));
    const Bytes chain = pre.chain.serialize();
    Bytes seed;
    kvn::append_u16_le(seed, static_cast<std::uint16_t>(chain.size()));
    kvn::append_bytes(seed, chain);
    kvn::append_bytes(seed, pre.data);
    return seed;
  };
  write_seed("ndjson_typed_stream", transformed(ndjson, kvn::FormatHint::Ndjson));
  write_seed("json_array_nested_typed_stream", transformed(sparse + "]}", kvn::FormatHint::Json));
}

// The decoded bytes of a CM stream that carries its chain, for the watch
// that checks it: the mode, the declared size (u16), then the block.
void write_cm_embedded_seeds() {
  // The fuzzer takes the mode from the first byte's low bit and the declared size from bytes 1 and
  // 2. Everything from byte 3 is the block it codes: u32 metadata length, chain and text.
  const auto seed = [](std::uint8_t mode, std::uint16_t declared, std::uint32_t meta_len,
                       const Bytes& chain, std::string_view text_after) {
    Bytes out = {mode};
    kvn::append_u16_le(out, declared);
    kvn::append_u32_le(out, meta_len);
    kvn::append_bytes(out, chain);
    kvn::append_bytes(out, text(text_after));
    return out;
  };
  const Bytes unknown_record = {1, 200, 0, 0, 0, 0};  // changes nothing
  for (const std::uint8_t mode : {0, 1}) {
    const std::string m = mode == 0 ? "max_" : "balanced_";
    // The 11 bytes of "hello world" match the declared 11. `over_budget` adds a twelfth byte, and
    // `length_past_block` claims 0xFFFFFFFF bytes of chain over one byte of text.
    write_seed(m + "empty_chain", seed(mode, 11, 0, {}, "hello world"));
    write_seed(m + "no_record", seed(mode, 11, 1, {0}, "hello world"));
    // The metadata length is 3 and exactly three bytes of a six-byte record follow.
    write_seed(m + "cut_record", seed(mode, 11, 3, {1, 200, 0}, "hello world"));
    write_seed(m + "exact_budget", seed(mode, 11, 6, unknown_record, "hello world"));
    write_seed(m + "over_budget", seed(mode, 11, 6, unknown_record, "hello world!"));
    write_seed(m + "length_past_block", seed(mode, 11, 0xFFFFFFFF, {}, "x"));
  }
  const std::string ndjson = "{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n{\"a\":3,\"b\":\"x\"}\n";
  // A real chain from the Max-mode transforms, with the declared size set to the NDJSON input's
  // length.
  const auto pre = kelvane::format::preprocess(text(ndjson), static_cast<std::uint8_t>(kvn::FormatHint::Ndjson),
                                               static_cast<std::uint8_t>(kvn::CompressionMode::Max));
  const Bytes chain = pre.chain.serialize();
  write_seed("max_ndjson_chain",
             seed(0, static_cast<std::uint16_t>(ndjson.size()), static_cast<std::uint32_t>(chain.size()),
                  chain, std::string_view(reinterpret_cast<const char*>(pre.data.data()), pre.data.size())));
}

// Sample layouts for the dictionary coder: the count, one size code per
// sample, then the bytes they are cut from. Around the trainer's edge: the
// first three quarters of the samples holding 7 bytes or 8.
void write_dict_coder_seeds() {
  // The fuzzer reduces the count modulo 64. A size code below 240 is the size itself, and above it
  // (code − 239) KiB, so 250 means 11 × 1024 = 11,264 bytes.
  const auto seed = [](std::vector<std::uint8_t> sizes, std::string_view fill) {
    Bytes out = {static_cast<std::uint8_t>(sizes.size())};
    kvn::append_bytes(out, sizes);
    kvn::append_bytes(out, text(fill));
    return out;
  };
  // 32 bytes that the fuzzer repeats as needed to fill every sample.
  const std::string_view letters = "hgfedcbaabcdefghhagbfcedabcdefgh";
  write_seed("nine_one_byte_pieces_then_a_long_one", seed({1, 1, 1, 1, 1, 1, 1, 1, 250}, letters));
  write_seed("training_part_7_bytes", seed({1, 1, 1, 1, 1, 2, 200, 200}, letters));
  write_seed("training_part_8_bytes", seed({1, 1, 1, 1, 2, 2, 200, 200}, letters));
  // Sixteen samples, the first twelve empty and the last four of 100 bytes each.
  write_seed("empty_training_samples", seed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 100}, letters));
  write_seed("five_samples", seed({20, 20, 20, 20, 20}, letters));
  write_seed("columns", seed({30, 40, 30, 40, 30, 40, 30, 40, 30, 40, 30, 40}, letters));
}

// The order matters. `fuzz_fast_roundtrip` must be filled before `write_driver_seeds` reads it,
// and the driver's containers land in `fuzz_decompress` because `g_dir` still points there. A
// wrong argument count returns 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seeds-dir>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  g_dir = root / "fuzz_fast_roundtrip";
  fs::create_directories(g_dir);
  write_roundtrip_seeds();
  g_dir = root / "fuzz_decompress";
  fs::create_directories(g_dir);
  write_decompress_seeds();
  write_driver_seeds(root / "fuzz_fast_roundtrip");
  g_dir = root / "typed_reverse_fuzz";
  fs::create_directories(g_dir);
  write_typed_reverse_seeds();
  g_dir = root / "transform_roundtrip_fuzz";
  fs::create_directories(g_dir);
  write_typed_transform_seeds();
  g_dir = root / "cm_embedded_fuzz";
  fs::create_directories(g_dir);
  write_cm_embedded_seeds();
  g_dir = root / "dict_coder_fuzz";
  fs::create_directories(g_dir);
  write_dict_coder_seeds();
  return 0;
}
