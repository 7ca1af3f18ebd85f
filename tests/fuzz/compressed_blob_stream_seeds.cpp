// Writes the seed corpus of compressed_blob_stream_fuzz into argv[1]: one
// stream per algorithm made by the stream itself, in the fuzz target's input
// layout (flag byte, 32-byte settings, underlying bytes).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"

namespace {

// Writes generated text through a compressed stream and saves the flag byte, the settings and the
// underlying bytes.
void WriteSeed(const std::string& path, uint8_t flags, uint8_t alg, uint8_t mode,
               int32_t block_size, int64_t start, size_t length) {
  rzv::RzvMemoryStream under;
  // The first start bytes of the underlying stream come before the compressed stream; the bzip
  // seed uses 4.
  under.SetSize(start);
  rzv::RzvCompressedStreamSettings settings;
  settings.block_size = block_size;
  settings.start_position = start;
  settings.comp_alg = alg;
  settings.comp_mode = mode;
  rzv::RzvCompressedBLOBStream stream(under, settings, true, false);
  std::string text;
  // Dated note lines are repeated until the text reaches length, then cut to it.
  for (int i = 0; text.size() < length; ++i)
    text += "2007-03-" + std::to_string(10 + i % 20) + " 09:05am meeting notes " +
            std::to_string(i * 37 % 1000) + "\r\n";
  text.resize(length);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  std::vector<uint8_t> out(1 + rzv::kRzvCompressedStreamSettingsSize);
  out[0] = flags;
  // The settings are stored after the write, so they describe the stream as written.
  stream.Settings().Store(out.data() + 1);
  // The whole underlying stream is copied, including its leading start bytes.
  out.insert(out.end(), under.Memory(), under.Memory() + under.Size());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // Flag 0x02 asks for the change step; 0x06 also sets bit 2, so the target reads in pieces of 1 +
  // 97 = 98 bytes.
  WriteSeed(dir + "none", 0x02, 0, 0, 256, 0, 700);
  WriteSeed(dir + "zlib", 0x06, 1, 6, 256, 0, 900);
  WriteSeed(dir + "bzip", 0x02, 2, 1, 300, 4, 800);
  // 0x03 adds bit 0, so a short stream is tolerated.
  WriteSeed(dir + "ppm", 0x03, 3, 1, 256, 0, 700);
  WriteSeed(dir + "zlib_one_block", 0x00, 1, 9, 4096, 0, 100);
  return 0;
}
