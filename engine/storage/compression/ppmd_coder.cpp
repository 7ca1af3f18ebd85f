/*
 * Wraps the PPMd model and range coder into whole-buffer calls. Both calls check order and memory,
 * build a fresh model on this thread's reusable sub-allocator, then drive the model one symbol at
 * a time through the range coder. Encoding always ends with the end-of-data symbol and a flush.
 * Decoding stops at that symbol, at max_out, or at the first negative result. An allocation
 * failure inside the model or the coder becomes false rather than an exception.
 */
#include "engine/storage/compression/ppmd_coder.h"

#include <memory>
#include <new>

#include "engine/storage/compression/ppmd_model.h"
#include "engine/storage/compression/ppmd_range_coder.h"
#include "engine/storage/compression/ppmd_sub_allocator.h"

namespace rzv {

namespace {

bool ValidParameters(int order, int mem_mb) {
  return order >= RzvPpmdModel::kMinOrder && order <= RzvPpmdModel::kMaxOrder && mem_mb >= 1 &&
         mem_mb <= 256;
}

// The model heap of this thread, kept between calls while the memory size
// stays the same: a restart reuses it without touching fresh pages.
RzvPpmdSubAllocator* ThreadHeap(int mem_mb) {
  // thread_local gives each thread its own heap, so concurrent calls on different threads never
  // share model memory.
  thread_local std::unique_ptr<RzvPpmdSubAllocator> heap;
  if (!heap) heap = std::make_unique<RzvPpmdSubAllocator>();
  heap->Resize(static_cast<uint32_t>(mem_mb));
  return heap.get();
}

}  // namespace

bool RzvPpmdEncode(const uint8_t* input, size_t size, int order, int mem_mb,
                   std::vector<uint8_t>* out) {
  if (!ValidParameters(order, mem_mb) || (input == nullptr && size != 0)) return false;
  try {
    // The model constructor resets the allocator, so a heap left over from an earlier call starts
    // empty again.
    auto model = std::make_unique<RzvPpmdModel>(ThreadHeap(mem_mb), order);
    RzvPpmdRangeEncoder rc(out);
    for (size_t i = 0; i < size; ++i) {
      if (!model->EncodeSymbol(&rc, input[i])) return false;
    }
    // The marker is coded even when size is 0, so an empty input still yields a non-empty stream.
    if (!model->EncodeSymbol(&rc, RzvPpmdModel::kEndOfData)) return false;
    rc.Flush();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RzvPpmdDecode(const uint8_t* input, size_t size, int order, int mem_mb, size_t max_out,
                   std::vector<uint8_t>* out) {
  // Streams shorter than 4 bytes are refused before any model is built.
  if (!ValidParameters(order, mem_mb) || input == nullptr || size < 4) return false;
  try {
    auto model = std::make_unique<RzvPpmdModel>(ThreadHeap(mem_mb), order);
    RzvPpmdRangeDecoder rc(input, size);
    // Reaching max_out without meeting the end marker still counts as success; the caller compares
    // the decoded count.
    for (size_t n = 0; n < max_out; ++n) {
      const int symbol = model->DecodeSymbol(&rc);
      // The end marker is tested before the negative check, so it ends decoding with success; any
      // other negative value means the stream is corrupt.
      if (symbol == RzvPpmdModel::kEndOfData) break;
      if (symbol < 0) return false;
      out->push_back(static_cast<uint8_t>(symbol));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace rzv
