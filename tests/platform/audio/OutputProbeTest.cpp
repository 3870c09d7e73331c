// Starting the PortAudio output on a machine without sound cards prints nothing of the sound
// libraries' device listing, while a failure to open a device afterwards is still reported.
#include "platform/audio/AudioOutput.h"

#include <QTemporaryFile>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace ryvo::audio;

namespace {

// What `run` writes to the process's standard error (the sound libraries write there directly).
QString standardErrorOf(const std::function<void()>& run) {
    QTemporaryFile capture;
    if (!capture.open()) return QStringLiteral("<no capture file>");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return QString::fromUtf8(capture.readAll());
}

} // namespace

TEST(OutputProbe, ListingTheDevicesIsQuietAndALaterFailureStillShows) {
    QString error;
    const QString listing = standardErrorOf([&] {
        PortAudioOutput output(512);
        output.open(&error);   // may fail on a machine without any output: only the noise matters
    });
    for (const char* noise : {"ALSA lib", "jack server", "Cannot connect to server", "JackShmReadWritePtr"})
        EXPECT_FALSE(listing.contains(QLatin1String(noise))) << noise << " in:\n" << listing.toStdString();

    // ALSA reports again once the listing is done: a device that does not exist is named.
    const QString later = standardErrorOf([] {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "ryvo_no_such_device", SND_PCM_STREAM_PLAYBACK, 0) == 0) snd_pcm_close(pcm);
    });
    EXPECT_TRUE(later.contains(QLatin1String("ryvo_no_such_device"))) << later.toStdString();
}
