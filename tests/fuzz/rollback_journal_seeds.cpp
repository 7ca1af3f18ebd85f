// Seeds for rollback_journal_fuzz: the genuine journal of a cut commit beside
// either database image, with and without recomputed checksums, and the same
// journal torn (cut in its last entry), zeroed (invalidated) and of layout 1.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "fuzz/rollback_journal_images.h"

namespace {

void WriteSeed(const std::string& dir, const std::string& name, uint8_t mode,
               const std::vector<uint8_t>& journal) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fputc(mode, f);
  std::fwrite(journal.data(), 1, journal.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const rzv::fuzz::JournalImages images = rzv::fuzz::MakeJournalImages(dir);
  const std::vector<uint8_t>& j = images.journal;
  for (uint8_t mode = 0; mode < 4; ++mode)
    WriteSeed(dir, "genuine" + std::to_string(mode), mode, j);
  WriteSeed(dir, "torn", 1, std::vector<uint8_t>(j.begin(), j.end() - 600));
  std::vector<uint8_t> zeroed = j;
  std::fill(zeroed.begin(), zeroed.begin() + 132, 0);
  WriteSeed(dir, "zeroed", 1, zeroed);
  // Layout 1: no allocation list after the entries.
  std::vector<uint8_t> v1 = j;
  const int64_t entries = 132 + int64_t{rzv::LoadLE<int32_t>(v1.data() + 44)} *
                                    (8 + rzv::LoadLE<int32_t>(v1.data() + 20));
  v1.resize(static_cast<size_t>(entries));
  rzv::StoreLE<int32_t>(v1.data() + 16, 1);
  WriteSeed(dir, "layout1", 3, v1);
  return 0;
}
