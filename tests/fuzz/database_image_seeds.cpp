// Seeds for database_image_fuzz: small databases (1024-byte pages, four
// connections) made by the engine, plain and encrypted with the password
// "fuzz" under several ciphers, each listing a table whose metadata file is
// stored plain, ZLIB, BZIP or PPM compressed; one table list also ends in a
// torn entry.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/internal_files/internal_db_direct_access_file.h"
#include "engine/storage/internal_files/internal_db_transacted_access_file.h"
#include "engine/storage/pages/disk_page_manager.h"

namespace {

using rzv::RzvPageType;

constexpr int32_t kSession = rzv::kSystemSessionId;
constexpr int32_t kConnections = 4;

void MakeDatabase(const std::string& path, const std::string& password, uint8_t cipher,
                  uint8_t compression, bool torn_list) {
  rzv::RzvDiskPageManager m;
  m.CreateDatabaseFile(path, {password, cipher}, 8, 1024);
  rzv::RzvDatabaseSystemFiles system_files(m);
  system_files.Create(kConnections);

  std::string text;
  for (int i = 0; text.size() < 1500; ++i) text += "field " + std::to_string(i) + " STRING 40\n";
  const std::vector<uint8_t> metadata(text.begin(), text.end());
  rzv::RzvInternalDBTransactedAccessFile meta(m, RzvPageType::kTableMetaData);
  rzv::RzvTableListEntry entry;
  entry.name = "GND";
  entry.table_id = m.GetNextObjectID();
  entry.metadata_page_no = meta.Create(kSession);
  // Mode 1: the smallest PPM model keeps every run of the target quick.
  meta.WriteFile(kSession, metadata, compression, compression == 0 ? 0 : 1);
  rzv::RzvInternalDBTransactedAccessFile most_updated(m, RzvPageType::kTableMostUpdated);
  entry.most_updated_page_no = most_updated.Create(kSession);
  most_updated.WriteFile(kSession, std::vector<uint8_t>(24, 7));
  rzv::RzvInternalDBDirectAccessFile locks(m, m.PageSize(), RzvPageType::kTableLocks);
  entry.lock_file_page_no = locks.Create(m, kSession, kConnections * 12);
  system_files.TableList().Add(kSession, entry);
  if (torn_list) {
    // A table list whose last entry is cut short, which readers must ignore.
    rzv::RzvInternalDBTransactedAccessFile list(m, RzvPageType::kTableList);
    list.Open(system_files.TableList().StartPageNo());
    std::vector<uint8_t> content = list.ReadFile(kSession);
    content.resize(content.size() + 100, 'x');
    list.WriteFile(kSession, content);
  }
  m.ApplyChanges(kSession);
  m.CloseDatabaseFile();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct Seed {
    const char* name;
    const char* password;
    uint8_t cipher;
    uint8_t compression;
    bool torn_list;
  } seeds[] = {
      {"plain_none", "", 0, rzv::kRzvCompressionNone, false},
      {"plain_zlib", "", 0, rzv::kRzvCompressionZlib, false},
      {"plain_bzip", "", 0, rzv::kRzvCompressionBzip, false},
      {"plain_ppm", "", 0, rzv::kRzvCompressionPpm, false},
      {"plain_torn_list", "", 0, rzv::kRzvCompressionNone, true},
      {"aes128_zlib", "fuzz", 0, rzv::kRzvCompressionZlib, false},
      {"des3_none", "fuzz", 3, rzv::kRzvCompressionNone, false},
      {"blowfish_bzip", "fuzz", 4, rzv::kRzvCompressionBzip, false},
  };
  try {
    for (const Seed& s : seeds) {
      MakeDatabase(dir + "/" + s.name, s.password, s.cipher, s.compression, s.torn_list);
    }
  } catch (const rzv::RzvException& e) {
    std::fprintf(stderr, "cannot make the seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
