// Seeds for session_journal_fuzz: the genuine journal of a dead open, with
// and without recomputed checksums, cut in its last entry, with its header
// invalidated, and listing committed pages and pages outside the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "fuzz/session_journal_images.h"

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
  const rzv::fuzz::SessionImages images = rzv::fuzz::MakeSessionImages(dir);
  const std::vector<uint8_t>& j = images.journal;
  WriteSeed(dir, "genuine0", 0, j);
  WriteSeed(dir, "genuine1", 1, j);
  WriteSeed(dir, "torn", 0, std::vector<uint8_t>(j.begin(), j.end() - 3));
  std::vector<uint8_t> zeroed = j;
  std::fill(zeroed.begin(), zeroed.begin() + 44, 0);
  WriteSeed(dir, "zeroed", 0, zeroed);
  // Entries naming committed pages, a map page and pages past the end; the
  // checksums are recomputed by the target (mode 1).
  std::vector<uint8_t> hostile(j.begin(), j.begin() + 44);
  for (int32_t page_no : {0, 1, 2, 3, 4, 1 << 20, -5}) {
    uint8_t entry[8] = {};
    rzv::StoreLE<int32_t>(entry, page_no);
    hostile.insert(hostile.end(), entry, entry + 8);
  }
  WriteSeed(dir, "hostile", 1, hostile);
  return 0;
}
