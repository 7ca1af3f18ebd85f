// Randomized differential test of record indexes against an ordered
// reference: inserts and deletes in batches, and after every batch the
// integrity walk, both walking directions, RecNo both ways, first-equal
// searches and the root page are compared with the reference; then again
// after a commit and a reopen of the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "engine/table/btree/btree_record_index.h"
#include "table/btree/index_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::IndexFixture;
using ::rzv::testing::MakeFields;
using ::rzv::testing::MakeIndex;
using D = RzvDeclaredType;

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds run a tenth of the operations: 6000 instead of 60000 per configuration.
constexpr int kOpsPerConfig = 6000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kOpsPerConfig = 6000;
#else
constexpr int kOpsPerConfig = 60000;
#endif
#else
constexpr int kOpsPerConfig = 60000;
#endif
// The operations are split into this many batches, with a full verify after each batch.
constexpr int kBatches = 12;

// One reference entry: the full key built from the record, plus its RecordID, mirroring what the
// index orders by.
struct Entry {
  std::vector<uint8_t> full;
  RzvRecordID id;
};

// Orders entries as the index does. The full keys are compared over every segment, and the
// RecordID decides between equal keys.
struct EntryLess {
  const RzvRecordKeyRef* ref;
  bool operator()(const Entry& a, const Entry& b) const {
    int c = ref->CompareFull(a.full.data(), b.full.data(), ref->SegmentCount(), -1);
    if (c != 0) return c < 0;
    return a.id < b.id;
  }
};

// kIntegers uses one ascending integer. kDescendingAndCaseInsensitive uses a descending integer
// followed by a case-insensitive 10-character text. kTruncatedDuplicates uses a 25-character text
// whose stored prefix keeps 20 characters, so many stored keys tie, followed by an integer.
enum class Config { kIntegers, kDescendingAndCaseInsensitive, kTruncatedDuplicates };

// Parameters are the key configuration and the page size, so small and large pages each get their
// own tree shapes.
class RandomIndexTest : public ::testing::TestWithParam<std::tuple<Config, int32_t>> {};

// Draws a length uniformly from [min_len, max_len] and that many characters from the alphabet, so
// min_len 0 can give an empty string.
std::string RandomText(std::mt19937& rng, const char* alphabet, int min_len, int max_len) {
  std::string s;
  int len = std::uniform_int_distribution<int>(min_len, max_len)(rng);
  size_t n = std::char_traits<char>::length(alphabet);
  for (int i = 0; i < len; ++i) s += alphabet[rng() % n];
  return s;
}

TEST_P(RandomIndexTest, MatchesAnOrderedReferenceThroughInsertsDeletesAndReopen) {
  const Config config = std::get<0>(GetParam());
  const int32_t page_size = std::get<1>(GetParam());
  // The seed depends on the parameters, adding 7 per configuration value plus the page size. For
  // example, kDescendingAndCaseInsensitive at 32768 adds 7 + 32768 to the base, and SCOPED_TRACE
  // reports it so a failure can be replayed.
  uint32_t seed = 20261211u + static_cast<uint32_t>(config) * 7u + static_cast<uint32_t>(page_size);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  RzvFieldDefs fields;
  RzvIndexDef def;
  switch (config) {
    case Config::kIntegers:
      fields = MakeFields({{D::kInteger, 0}});
      def = MakeIndex({{"F0"}});
      break;
    case Config::kDescendingAndCaseInsensitive:
      fields = MakeFields({{D::kInteger, 0}, {D::kString, 10}});
      def = MakeIndex({{"F0", true}, {"F1", false, true}});
      break;
    case Config::kTruncatedDuplicates:
      fields = MakeFields({{D::kString, 25}, {D::kInteger, 0}});
      def = MakeIndex({{"F0"}, {"F1"}});
      break;
  }
  IndexFixture f(fields, def, page_size);
  const RzvRecordKeyRef ref(def, f.Fields());  // outlives the index objects of reopens
  // The comparator holds a pointer to ref, which is why ref is declared first and kept alive for
  // the whole test.
  std::set<Entry, EntryLess> reference(EntryLess{&ref});
  // Deletes pick a random slot here and fill it with the last id, so removal needs no search.
  std::vector<RzvRecordID> ids;  // records present, for picking deletes
  std::set<RzvRecordID> used;
  // Later verifies require that splits, merges and the reopen never move the root to another page.
  const int32_t root = f.index->RootPageNo();

  auto make_record = [&]() {
    auto b = f.Record();
    // About one record in 33 leaves the leading key field NULL.
    bool null = rng() % 33 == 0;
    switch (config) {
      case Config::kIntegers:
        if (!null) b.Int(0, static_cast<int32_t>(rng() % 2000) - 1000);
        break;
      case Config::kDescendingAndCaseInsensitive:
        if (!null) b.Int(0, static_cast<int32_t>(rng() % 50));
        // The small alphabet "aAbB" with 1 to 3 characters makes case-only differences and equal
        // keys common. One record in 20 leaves the text NULL.
        if (rng() % 20 != 0) b.Text(1, RandomText(rng, "aAbB", 1, 3).c_str());
        break;
      case Config::kTruncatedDuplicates: {
        // The three 20-character prefixes differ only in their last letter or in case. The stored
        // key keeps 20 characters, so keys sharing a prefix tie there and the full key must
        // decide.
        static const char* const prefixes[] = {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSU",
                                               "abcdefghijklmnopqrst"};
        std::string text = prefixes[rng() % 3];
        // One text in four is cut to 0..20 characters before the random tail, which also yields
        // keys shorter than the prefix. An empty result is not written, leaving the field NULL.
        if (rng() % 4 == 0) text.resize(rng() % 21);
        text += RandomText(rng, "ab", 0, 5);
        if (!null && !text.empty()) b.Text(0, text.c_str());
        if (rng() % 10 != 0) b.Int(1, static_cast<int32_t>(rng() % 3));
        break;
      }
    }
    return b.Build();
  };
  // Builds the full, untruncated key that EntryLess compares, sized by FullKeySize.
  auto full_key = [&](const std::vector<uint8_t>& record) {
    std::vector<uint8_t> key(static_cast<size_t>(ref.FullKeySize()));
    ref.BuildFullKey(record.data(), key.data());
    return key;
  };

  // Checks the tree against the reference: integrity, root page, both walk directions and the
  // record count. Then 20 random ranks test RecNo in both directions and first/last equal-key
  // searches.
  auto verify = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_NO_THROW(f.index->CheckIntegrity(f.kS));
    ASSERT_EQ(f.index->RootPageNo(), root);
    std::vector<RzvRecordID> expected;
    for (const Entry& e : reference) expected.push_back(e.id);
    ASSERT_EQ(f.Forward(), expected);
    std::vector<RzvRecordID> backward(expected.rbegin(), expected.rend());
    ASSERT_EQ(f.Backward(), backward);
    ASSERT_EQ(f.index->RecordCount(f.kS), static_cast<int64_t>(expected.size()));
    if (expected.empty()) return;
    for (int probe = 0; probe < 20; ++probe) {
      size_t rank = rng() % expected.size();
      // RecNo is 1-based, so the entry at rank 0 of the reference is record number 1.
      EXPECT_EQ(f.index->RecNoOfRecord(f.kS, expected[rank], nullptr),
                static_cast<int64_t>(rank + 1));
      EXPECT_EQ(f.index->RecordAtRecNo(f.kS, static_cast<int64_t>(rank + 1)), expected[rank]);
      // The first of the entries equal to this one's key.
      const std::vector<uint8_t>& record = f.source.records.at(expected[rank]);
      std::vector<uint8_t> key = full_key(record);
      // INT32_MIN sorts before any RecordID with the same key, so lower_bound finds the first
      // entry equal to this key, which is what FindKey with last=false must return.
      auto first = reference.lower_bound(Entry{key, RzvRecordID{INT32_MIN, 0}});
      RzvKeyPath path;
      ASSERT_TRUE(f.index->FindKey(f.kS, record.data(), ref.SegmentCount(), RzvKeyCondition::kEqual,
                                   false, path));
      EXPECT_EQ(f.index->PathToRecordID(f.kS, path), first->id);
      // INT32_MAX with 0xFFFF sorts after every RecordID, so the entry before upper_bound is the
      // last equal one, the target of FindKey with last=true.
      auto last = std::prev(reference.upper_bound(Entry{key, RzvRecordID{INT32_MAX, 0xFFFF}}));
      ASSERT_TRUE(f.index->FindKey(f.kS, record.data(), ref.SegmentCount(), RzvKeyCondition::kEqual,
                                   true, path));
      EXPECT_EQ(f.index->PathToRecordID(f.kS, path), last->id);
    }
  };

  // 60000 / 12 gives 5000 operations per batch, or 500 in sanitizer builds.
  const int per_batch = kOpsPerConfig / kBatches;
  for (int batch = 0; batch < kBatches; ++batch) {
    // Grow for two thirds of the batches, then shrink to a few entries.
    int insert_percent = batch < kBatches * 2 / 3 ? 75 : 15;
    for (int op = 0; op < per_batch; ++op) {
      // An empty index always takes an insert, because there is nothing to delete.
      if (ids.empty() || static_cast<int>(rng() % 100) < insert_percent) {
        RzvRecordID id;
        // Ids come from 100000 page numbers times 64 slots and are redrawn until unused, so no two
        // live entries share a RecordID.
        do {
          id = {static_cast<int32_t>(rng() % 100000), static_cast<uint16_t>(rng() % 64)};
        } while (!used.insert(id).second);
        std::vector<uint8_t> record = make_record();
        f.Insert(id, record);
        reference.insert(Entry{full_key(record), id});
        ids.push_back(id);
      } else {
        size_t pick = rng() % ids.size();
        RzvRecordID id = ids[pick];
        ids[pick] = ids.back();
        ids.pop_back();
        // The key is rebuilt from the stored record before f.Delete runs, so the reference entry
        // can be found and erased.
        reference.erase(Entry{full_key(f.source.records.at(id)), id});
        f.Delete(id);
        used.erase(id);
      }
    }
    verify(("batch " + std::to_string(batch)).c_str());
    // An ASSERT inside verify only leaves the lambda, so a fatal failure is checked here to stop
    // the remaining batches.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // After the commit and reopen, the same checks run against the tree as read back from the file.
  f.db.Commit();
  f.Reopen();
  verify("after reopen");
  // Emptying leaves a root leaf on the same page.
  for (RzvRecordID id : ids) {
    reference.erase(Entry{full_key(f.source.records.at(id)), id});
    f.Delete(id);
  }
  verify("emptied");
  EXPECT_EQ(f.index->Tree().Height(f.kS), 1);
}

// Three configurations at two page sizes make six test instances.
INSTANTIATE_TEST_SUITE_P(KeysAndPageSizes, RandomIndexTest,
                         ::testing::Combine(::testing::Values(Config::kIntegers,
                                                              Config::kDescendingAndCaseInsensitive,
                                                              Config::kTruncatedDuplicates),
                                            ::testing::Values(1024, 32768)));

}  // namespace
}  // namespace rzv
