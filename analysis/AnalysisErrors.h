// Error enumerations of the offline analysers. Analysers throw the enumeration value itself; the
// analysis pipeline passes it on unchanged to its caller.
#pragma once

namespace ryvo {

enum class AnalysisError { bufferCreationFailed, noAudioData, modelNotLoaded };
enum class BPMDetectionError { bufferCreationFailed, noAudioData, fftSetupFailed };
enum class KeyDetectionError { bufferCreationFailed, noAudioData };
enum class FeatureError { bufferCreationFailed, noAudioData, fftSetupFailed };

} // namespace ryvo
