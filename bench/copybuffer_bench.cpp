// Speed of the memory block copy of buffered TWAIN transfers: one 1 MiB block
// per iteration, for each conversion, in destination bytes per second, beside
// a plain memcpy of the same destination size.
//
// The vs_memcpy benchmarks pair the two inside every iteration (a memcpy of
// the destination size, then the block copy, each timed on its own) and
// report the counter vs_memcpy: memcpy's time over the copy's, the copy's
// speed as a fraction of memcpy's. With repetitions the aggregates give its
// median and spread:
//   copybuffer_bench --benchmark_filter=vs_memcpy --benchmark_repetitions=9
//                    --benchmark_report_aggregates_only=true
// (one command line)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "twain/copybuffer.h"

namespace {

constexpr uint32_t kBlockBytes = 1 << 20;

struct Setup {
  uint32_t bits;
  bool native;
  TQXPixelFormat format;
  uint32_t columns;  // per row; the rows fill 1 MiB
  uint32_t xOffset;
};

std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void RunCopy(benchmark::State& state, const Setup& s, TQXCopyKernels kernels) {
  // The best code the processor has unless a lower level is asked for.
  const TQXCopyKernels best = QXSetCopyBufferKernels(qxckAvx512Vbmi);
  if (QXSetCopyBufferKernels(kernels) != kernels) {
    state.SkipWithError("not supported by this processor");
    QXSetCopyBufferKernels(best);
    return;
  }
  const uint32_t bytesPerRow = (s.columns * s.bits + 7) / 8;
  const uint32_t rows = kBlockBytes / bytesPerRow;
  std::vector<uint8_t> src = Noise(size_t{bytesPerRow} * rows);
  TQXBitmap bmp(static_cast<int>(s.columns + s.xOffset), static_cast<int>(rows), s.format);

  TW_IMAGEMEMXFER block{};
  block.BytesPerRow = bytesPerRow;
  block.Columns = s.columns;
  block.Rows = rows;
  block.XOffset = s.xOffset;
  block.BytesWritten = bytesPerRow * rows;
  block.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  block.Memory.Length = block.BytesWritten;
  block.Memory.TheMem = src.data();

  for (auto _ : state) {
    TQXReceivedRect rect;
    CopyBuffer(bmp, rect, s.native, s.bits, false, block, src.size(), {});
    benchmark::DoNotOptimize(bmp.Bits());
    benchmark::ClobberMemory();
  }
  const uint64_t dstBytes = (uint64_t{s.columns} * TQXBitmap::BitCountOf(s.format) + 7) / 8 * rows;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dstBytes));
  state.counters["dst_bytes"] = static_cast<double>(dstBytes);
  QXSetCopyBufferKernels(best);
}

void RunCopy(benchmark::State& state, const Setup& s) { RunCopy(state, s, qxckAvx512Vbmi); }

// memcpy of the destination size of the conversion of the same name.
void RunMemcpy(benchmark::State& state, const Setup& s) {
  const uint32_t bytesPerRow = (s.columns * s.bits + 7) / 8;
  const uint32_t rows = kBlockBytes / bytesPerRow;
  const size_t dstBytes = (size_t{s.columns} * TQXBitmap::BitCountOf(s.format) + 7) / 8 * rows;
  std::vector<uint8_t> src = Noise(dstBytes);
  std::vector<uint8_t> dst(dstBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dstBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dstBytes));
  state.counters["dst_bytes"] = static_cast<double>(dstBytes);
}

// The copy and a memcpy of its destination size in turn, every iteration.
void RunVsMemcpy(benchmark::State& state, const Setup& s, TQXCopyKernels kernels) {
  const TQXCopyKernels best = QXSetCopyBufferKernels(qxckAvx512Vbmi);
  if (QXSetCopyBufferKernels(kernels) != kernels) {
    state.SkipWithError("not supported by this processor");
    QXSetCopyBufferKernels(best);
    return;
  }
  const uint32_t bytesPerRow = (s.columns * s.bits + 7) / 8;
  const uint32_t rows = kBlockBytes / bytesPerRow;
  std::vector<uint8_t> src = Noise(size_t{bytesPerRow} * rows);
  TQXBitmap bmp(static_cast<int>(s.columns + s.xOffset), static_cast<int>(rows), s.format);
  const size_t dstBytes = (size_t{s.columns} * TQXBitmap::BitCountOf(s.format) + 7) / 8 * rows;
  std::vector<uint8_t> plainSrc = Noise(dstBytes);
  std::vector<uint8_t> plainDst(dstBytes);

  TW_IMAGEMEMXFER block{};
  block.BytesPerRow = bytesPerRow;
  block.Columns = s.columns;
  block.Rows = rows;
  block.XOffset = s.xOffset;
  block.BytesWritten = bytesPerRow * rows;
  block.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  block.Memory.Length = block.BytesWritten;
  block.Memory.TheMem = src.data();

  using Clock = std::chrono::steady_clock;
  double memcpySeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::memcpy(plainDst.data(), plainSrc.data(), dstBytes);
    benchmark::DoNotOptimize(plainDst.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    TQXReceivedRect rect;
    CopyBuffer(bmp, rect, s.native, s.bits, false, block, src.size(), {});
    benchmark::DoNotOptimize(bmp.Bits());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dstBytes));
  state.counters["vs_memcpy"] = copySeconds > 0 ? memcpySeconds / copySeconds : 0;
  QXSetCopyBufferKernels(best);
}

void RunVsMemcpy(benchmark::State& state, const Setup& s) { RunVsMemcpy(state, s, qxckAvx512Vbmi); }

const Setup kRgb24{24, false, qx24RGB, 1024, 0};
const Setup kGrey8To24{8, false, qx24RGB, 1024, 0};
const Setup kGrey16To24{16, false, qx24RGB, 1024, 0};
const Setup kRgb48Native{48, true, qx48RGB, 1024, 0};
const Setup kRgb48To24{48, false, qx24RGB, 1024, 0};
const Setup kBw1{1, false, qx1g, 8192, 0};
const Setup kBw1Shifted{1, false, qx1g, 8192, 3};

}  // namespace

BENCHMARK_CAPTURE(RunCopy, rgb24, kRgb24);
BENCHMARK_CAPTURE(RunMemcpy, rgb24, kRgb24);
// The 24-bit swap with the lower code levels.
BENCHMARK_CAPTURE(RunCopy, rgb24_ssse3, kRgb24, qxckSsse3);
BENCHMARK_CAPTURE(RunCopy, rgb24_scalar, kRgb24, qxckScalar);
BENCHMARK_CAPTURE(RunCopy, grey8_to_rgb24, kGrey8To24);
BENCHMARK_CAPTURE(RunMemcpy, grey8_to_rgb24, kGrey8To24);
BENCHMARK_CAPTURE(RunCopy, grey16_to_rgb24, kGrey16To24);
BENCHMARK_CAPTURE(RunMemcpy, grey16_to_rgb24, kGrey16To24);
BENCHMARK_CAPTURE(RunCopy, rgb48_native, kRgb48Native);
BENCHMARK_CAPTURE(RunMemcpy, rgb48_native, kRgb48Native);
BENCHMARK_CAPTURE(RunCopy, rgb48_to_rgb24, kRgb48To24);
BENCHMARK_CAPTURE(RunMemcpy, rgb48_to_rgb24, kRgb48To24);
BENCHMARK_CAPTURE(RunCopy, bw1, kBw1);
BENCHMARK_CAPTURE(RunMemcpy, bw1, kBw1);
BENCHMARK_CAPTURE(RunCopy, bw1_offset3, kBw1Shifted);
BENCHMARK_CAPTURE(RunMemcpy, bw1_offset3, kBw1Shifted);

// Paired with memcpy inside every iteration (see the top of this file).
BENCHMARK_CAPTURE(RunVsMemcpy, rgb24_vs_memcpy, kRgb24)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, rgb24_ssse3_vs_memcpy, kRgb24, qxckSsse3)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, rgb24_scalar_vs_memcpy, kRgb24, qxckScalar)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, bw1_offset3_vs_memcpy, kBw1Shifted)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, bw1_offset3_ssse3_vs_memcpy, kBw1Shifted, qxckSsse3)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, bw1_offset3_scalar_vs_memcpy, kBw1Shifted, qxckScalar)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, bw1_vs_memcpy, kBw1)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, grey8_to_rgb24_vs_memcpy, kGrey8To24)->UseManualTime();
BENCHMARK_CAPTURE(RunVsMemcpy, rgb48_to_rgb24_vs_memcpy, kRgb48To24)->UseManualTime();

BENCHMARK_MAIN();
