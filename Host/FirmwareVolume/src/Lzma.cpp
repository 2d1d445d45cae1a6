#include "fw/Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <memory>

namespace fw {
namespace {

constexpr size_t kPropertiesOffset = 0;
constexpr size_t kDictionaryOffset = 1;
constexpr size_t kFirstOutputChunk = 64 * 1024;

struct StreamDeleter {
  void operator()(lzma_stream* stream) const {
    lzma_end(stream);
    delete stream;
  }
};
using Stream = std::unique_ptr<lzma_stream, StreamDeleter>;

Stream newStream() { return Stream(new lzma_stream(LZMA_STREAM_INIT)); }

void runToEnd(lzma_stream& stream, ByteView input, Bytes& output, size_t outputOffset, const char* what) {
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = output.data() + outputOffset;
  stream.avail_out = output.size() - outputOffset;
  for (;;) {
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    if (ret == LZMA_OK && stream.avail_out == 0) {
      size_t used = output.size();
      output.resize(used * 2);
      stream.next_out = output.data() + used;
      stream.avail_out = output.size() - used;
      continue;
    }
    if (ret != LZMA_OK) throw Error(std::string(what) + " failed (liblzma code " + std::to_string(ret) + ")");
  }
  output.resize(output.size() - stream.avail_out);
}

// The properties byte is (pb * 5 + lp) * 9 + lc.
void setLiteralAndPositionBits(lzma_options_lzma& options, uint8_t properties) {
  if (properties / 45 > 4) throw Error("LZMA properties byte " + hexUpper(properties) + " is invalid");
  options.lc = properties % 9;
  options.lp = properties / 9 % 5;
  options.pb = properties / 45;
}

}  // namespace

LzmaProperties lzmaPropertiesOf(ByteView compressed) {
  if (compressed.size() < kLzmaHeaderSize) throw Error("LZMA data shorter than its 13-byte header");
  return {read8(compressed, kPropertiesOffset), read32(compressed, kDictionaryOffset)};
}

Bytes lzmaDecompress(ByteView compressed, uint64_t limit) {
  const LzmaProperties properties = lzmaPropertiesOf(compressed);
  const uint64_t size = read64(compressed, kLzmaSizeOffset);
  limit = std::min(limit, kLzmaMaxDecodedSize);
  if (size > limit)
    throw Error("LZMA header claims " + hexUpper(size) + " bytes, more than the " + hexUpper(limit) + " allowed");
  // The raw decoder with the header's fields, but a dictionary no larger than the data
  // (no match reaches further back): the decoder clears all of its dictionary first, and a
  // small section's header may ask for many megabytes, or gigabytes.
  lzma_options_lzma options{};
  setLiteralAndPositionBits(options, properties.properties);
  options.dict_size =
      uint32_t(std::max<uint64_t>(std::min<uint64_t>(size, properties.dictionarySize), LZMA_DICT_SIZE_MIN));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // an end marker after the data, as some encoders write
  lzma_set_ext_size(options, size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream stream = newStream();
  if (lzma_raw_decoder(stream.get(), filters) != LZMA_OK)
    throw Error("LZMA properties byte " + hexUpper(properties.properties) + " is invalid");
  Bytes output(std::min<uint64_t>(size, kFirstOutputChunk));
  stream->next_in = compressed.data() + kLzmaHeaderSize;
  stream->avail_in = compressed.size() - kLzmaHeaderSize;
  stream->next_out = output.data();
  stream->avail_out = output.size();
  lzma_ret ret = LZMA_OK;
  for (;;) {
    while (ret == LZMA_OK && stream->avail_out > 0) ret = lzma_code(stream.get(), LZMA_RUN);
    if (ret != LZMA_OK || output.size() == size) break;
    const size_t used = output.size();
    output.resize(std::min<uint64_t>(size, used * 2));
    stream->next_out = output.data() + used;
    stream->avail_out = output.size() - used;
  }
  // With the size known the decoder ends the stream once it is reached; data that ends
  // before that, or does not decode, stops it short.
  if (ret == LZMA_OK && stream->avail_out == 0) ret = lzma_code(stream.get(), LZMA_FINISH);
  const uint64_t decoded = output.size() - stream->avail_out;
  if (decoded != size || (ret != LZMA_OK && ret != LZMA_STREAM_END))
    throw Error("LZMA data is corrupt or truncated (" + hexUpper(decoded) + " of " + hexUpper(size) +
                " bytes decoded)");
  return output;
}

Bytes lzmaCompress(ByteView data, const LzmaProperties& properties) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6) != 0) throw Error("LZMA preset unavailable");
  setLiteralAndPositionBits(options, properties.properties);
  // A dictionary larger than the data finds no further matches, and the encoder's tables
  // grow with it (about 90 MiB for 8 MiB); the header still names the image's own size.
  uint64_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < data.size() && dictionary < properties.dictionarySize) dictionary *= 2;
  options.dict_size =
      uint32_t(std::max<uint64_t>(std::min<uint64_t>(dictionary, properties.dictionarySize), LZMA_DICT_SIZE_MIN));
  options.ext_flags = 0;  // no end marker: the header carries the size
  lzma_set_ext_size(options, data.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream stream = newStream();
  if (lzma_raw_encoder(stream.get(), filters) != LZMA_OK) throw Error("LZMA encoder set-up failed");
  Bytes output(kLzmaHeaderSize + data.size() / 2 + 4096);
  runToEnd(*stream, data, output, kLzmaHeaderSize, "LZMA compression");
  writeLe(output, kPropertiesOffset, properties.properties, 1);
  writeLe(output, kDictionaryOffset, properties.dictionarySize, 4);
  writeLe(output, kLzmaSizeOffset, data.size(), 8);
  return output;
}

}  // namespace fw
