// One block of a host's process call: two output channels of `frames` samples of type T (float
// for 32-bit processing, double for 64-bit), no inputs, nothing else set.
#pragma once

#include <vector>

#include "plugin/vst3.h"

namespace fretverra_vst::testing {

template <typename T>
struct StereoBlock {
  explicit StereoBlock(vst::int32 frames, T fill = T(0))
      : left(static_cast<std::size_t>(frames), fill), right(static_cast<std::size_t>(frames), fill) {
    ptrs[0] = left.data();
    ptrs[1] = right.data();
    bus.numChannels = 2;
    if constexpr (sizeof(T) == 4) {
      bus.channelBuffers32 = ptrs;
      data.symbolicSampleSize = vst::kSample32;
    } else {
      bus.channelBuffers64 = ptrs;
      data.symbolicSampleSize = vst::kSample64;
    }
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &bus;
  }
  StereoBlock(const StereoBlock&) = delete;
  StereoBlock& operator=(const StereoBlock&) = delete;

  std::vector<T> left, right;
  T* ptrs[2] = {nullptr, nullptr};
  vst::AudioBusBuffers bus{};
  vst::ProcessData data{};
};

}  // namespace fretverra_vst::testing
