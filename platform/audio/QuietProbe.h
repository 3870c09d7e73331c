// While PortAudio starts, its ALSA host lists every device the sound system's configuration names
// and opens each to ask what it can do. On a machine without sound cards (a desktop that plays
// through PulseAudio or PipeWire alone) nearly all of them fail, and the sound libraries print
// each failure themselves: ALSA's configuration errors, and JACK's "server is not running" from
// the ALSA plugin that wraps it. None of them is about the device the program opens.
//
// A QuietProbe silences those two libraries' own reports while it lives, and gives them back
// their usual reporting to the terminal when it goes, so the errors of the device actually opened
// are printed as before. GUI thread, around Pa_Initialize only; not on the audio thread.
#pragma once

namespace ryvo::audio {

class QuietProbe {
public:
    QuietProbe();
    ~QuietProbe();
    QuietProbe(const QuietProbe&) = delete;
    QuietProbe& operator=(const QuietProbe&) = delete;
};

} // namespace ryvo::audio
