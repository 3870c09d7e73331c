#include "platform/audio/QuietProbe.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdio>

namespace ryvo::audio {

namespace {

void alsaSilent(const char*, int, const char*, int, const char*, ...) {}
void jackSilent(const char*) {}

// libjack's own defaults: errors to the standard error, information to the standard output.
void jackError(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}
void jackInfo(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

} // namespace

QuietProbe::QuietProbe() {
    snd_lib_error_set_handler(&alsaSilent);
    jack_set_error_function(&jackSilent);
    jack_set_info_function(&jackSilent);
}

QuietProbe::~QuietProbe() {
    snd_lib_error_set_handler(nullptr);   // ALSA's default handler
    jack_set_error_function(&jackError);
    jack_set_info_function(&jackInfo);
}

} // namespace ryvo::audio
