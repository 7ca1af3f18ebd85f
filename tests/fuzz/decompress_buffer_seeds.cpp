// Seeds for decompress_buffer_fuzz: text, zeros and a one-byte buffer
// compressed with each algorithm, behind the target's 5-byte prefix.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/compression/compression.h"

namespace {

// Lays a seed out as the target reads it: byte 0 is alg - 1, which the target maps back to alg
// through 1 + byte % 3; bytes 1..3 hold the plain size low byte first; byte 4 holds the mode; the
// compressed stream follows. For the 5000-byte sample the size bytes are 0x88, 0x13, 0x00.
void WriteSeed(const std::string& path, uint8_t alg, const std::vector<uint8_t>& plain,
               uint8_t mode) {
  std::vector<uint8_t> packed;
  if (!rzv::CompressBuffer(alg, mode, plain.data(), plain.size(), &packed)) {
    std::fprintf(stderr, "cannot compress a seed for %s\n", path.c_str());
    std::exit(1);
  }
  const size_t n = plain.size();
  std::vector<uint8_t> seed = {static_cast<uint8_t>(alg - 1), static_cast<uint8_t>(n),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), mode};
  seed.insert(seed.end(), packed.begin(), packed.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::string text;
  // Repeats similar lines until the text holds at least 3000 bytes, so each compressor has matches
  // to find.
  for (int i = 0; text.size() < 3000; ++i) {
    text += "2007-03-" + std::to_string(10 + i % 20) +
            " 09:05am-11:" + std::to_string(10 + i % 50) + "am Group " + std::to_string(i % 7) +
            " meeting notes\r\n";
  }
  const std::vector<uint8_t> samples[] = {std::vector<uint8_t>(text.begin(), text.end()),
                                          std::vector<uint8_t>(5000, 0),
                                          std::vector<uint8_t>{0x42}};
  const char* names[] = {"zlib", "bzip", "ppm"};
  for (uint8_t alg = rzv::kRzvCompressionZlib; alg <= rzv::kRzvCompressionPpm; ++alg) {
    for (size_t s = 0; s < std::size(samples); ++s) {
      // Sample s is compressed with mode 1 + s, so modes 1 to 3 appear, all inside the range the
      // target allows for PPM; the files are named zlib_0 to ppm_2.
      WriteSeed(dir + "/" + names[alg - 1] + "_" + std::to_string(s), alg, samples[s],
                static_cast<uint8_t>(1 + s));
    }
  }
  return 0;
}
