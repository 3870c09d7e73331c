// Error enumerations of the offline analysers. Analysers throw the enumeration value itself; the
// analysis pipeline passes it on unchanged to its caller.
#pragma once

namespace ryvo {

enum class AnalysisError { bufferCreationFailed, noAudioData, modelNotLoaded };
// BPMDetectionError::noSteadyBeat: the audio was read and has sound, but it repeats at no beat
// length (rain, a crowd, a spoken word), so it has no tempo; noAudioData is for no sound at all.
// It comes last so that the others keep their values.
enum class BPMDetectionError { bufferCreationFailed, noAudioData, fftSetupFailed, noSteadyBeat };
enum class KeyDetectionError { bufferCreationFailed, noAudioData };
enum class FeatureError { bufferCreationFailed, noAudioData, fftSetupFailed };

} // namespace ryvo
