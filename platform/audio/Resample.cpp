// Worker thread.
#include "platform/audio/Resample.h"

#include "platform/MainThread.h"

#include <QString>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ryvo::audio {

// Makes a stereo buffer at the output rate by one of two paths. Rates that round to the same whole
// Hz need no conversion, so the channel vectors are moved into the result and trimmed; otherwise
// libswresample converts them chunk by chunk into storage sized beforehand. Every failure leaves
// through one lambda, which returns an empty optional and sets the error text if the caller wants
// it.
std::optional<PcmBuffer> makeDeckBuffer(std::vector<std::vector<float>> channels, double inputRate,
                                        double outputRate, QString* error, const CancellationToken* cancel) {
    auto fail = [&](const QString& why) -> std::optional<PcmBuffer> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Written as negated comparisons so that a NaN rate is refused too.
    if (channels.empty() || !(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate))
        return fail(QStringLiteral("no audio"));
    const std::vector<float>& left = channels[0];
    const std::vector<float>& right = channels.size() > 1 ? channels[1] : channels[0];
    // The shorter channel sets the length. It is counted here because the moves below empty the
    // vectors that left and right refer to.
    const size_t frames = std::min(left.size(), right.size());

    PcmBuffer out;
    out.sampleRate = outputRate;
    if (std::lround(inputRate) == std::lround(outputRate)) {
        if (channels.size() == 1) {
            // The copy has to come before the move, which takes the samples away from channels[0].
            out.right = channels[0];
            out.left = std::move(channels[0]);
        } else {
            out.left = std::move(channels[0]);
            out.right = std::move(channels[1]);
        }
        out.left.resize(frames);
        out.right.resize(frames);
        return out;
    }

    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, int(std::lround(outputRate)), &stereo,
                            AV_SAMPLE_FMT_FLTP, int(std::lround(inputRate)), 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        // swr_free accepts a null context, so this serves a failed allocation as well as a failed
        // init.
        swr_free(&swr);
        return fail(QStringLiteral("resampler set-up failed"));
    }
    const double ratio = outputRate / inputRate;
    // Rounded up to keep a partial last frame: 1001 frames from 48000 to 24000 Hz give 500.5, so
    // 501.
    const size_t expected = size_t(std::ceil(double(frames) * ratio));
    out.left.resize(expected + 4096);
    out.right.resize(expected + 4096);
    size_t written = 0;
    constexpr size_t kChunk = 65536;
    // The <= allows one more pass at done == frames, where n is 0: 70000 frames run as 65536, 4464
    // and the flush.
    for (size_t done = 0; done <= frames;) {
        if (cancel && cancel->isCancelled()) {
            swr_free(&swr);
            return fail(QStringLiteral("cancelled"));
        }
        const size_t n = std::min(kChunk, frames - done);
        const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left.data() + done),
                                reinterpret_cast<const uint8_t*>(right.data() + done)};
        const size_t room = out.left.size() - written;
        uint8_t* dst[2] = {reinterpret_cast<uint8_t*>(out.left.data() + written),
                           reinterpret_cast<uint8_t*>(out.right.data() + written)};
        // n == 0 flushes the resampler's tail.
        const int got = swr_convert(swr, dst, int(room), n ? in : nullptr, int(n));
        if (got < 0) {
            swr_free(&swr);
            return fail(QStringLiteral("resampling failed"));
        }
        written += size_t(got);
        if (n == 0) break;
        done += n;
    }
    swr_free(&swr);
    // Exactly the duration of the input at the new rate.
    written = std::min(written, expected);
    out.left.resize(written);
    out.right.resize(written);
    return out;
}

} // namespace ryvo::audio
