#pragma once

#include <QtGlobal>

#include <span>
#include <vector>

namespace kivo::host {

// Turns captured blocks into mono signed 16-bit samples.
namespace pulse_pcm_converter {

// Interleaved float frames: each output sample is the mean of the frame's channels × 32767,
// above 32767 → 32767, below −32768 → −32768, else truncated toward zero. A non-finite
// value (NaN, ±inf) in a frame makes that sample 0. Only whole frames; 0 channels → empty.
std::vector<qint16> monoPcm16FromFloat(std::span<const float> interleaved, int channels);
// Interleaved 16-bit frames: the integer mean (sum / channels, truncated toward zero).
std::vector<qint16> monoPcm16FromInt16(std::span<const qint16> interleaved, int channels);

}  // namespace pulse_pcm_converter

}  // namespace kivo::host
