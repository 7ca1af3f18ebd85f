// Seeds for bits_array_stream_fuzz: streams of empty, small, word- and
// block-sized arrays as the engine writes them.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/table/search/bits_array.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  int n = 0;
  for (int32_t size : {0, 1, 7, 64, 65, 600}) {
    rzv::RzvBitsArray bits(size);
    for (int32_t bit = 0; bit < size; bit += 3) bits.Set(bit);
    std::vector<uint8_t> image;
    bits.Write(image);
    std::ofstream out(dir + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  return 0;
}
