#pragma once

#include "core/providers/service_registry.h"

namespace kivo {

class DesktopAudioLoopbackService;
class NativeAudioRemuxer;
class RecordingRecoveryService;
class SileroVadService;

// Repairs sessions a crash left behind; over the local store.
extern const Provider<RecordingRecoveryService> recordingRecoveryServiceProvider;
// Silence trimming; its classifier asks the host's voice-activity channel first.
extern const Provider<SileroVadService> sileroVadServiceProvider;
// ADTS → M4A packing; offers the job to the host's remux channel first.
extern const Provider<NativeAudioRemuxer> nativeAudioRemuxerProvider;
// The shared desktop-audio capture service (live mode); the recorder sheet makes its own.
extern const Provider<DesktopAudioLoopbackService> desktopAudioLoopbackServiceProvider;

}  // namespace kivo
