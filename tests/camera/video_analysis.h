#pragma once

// What a finished video shows, decoded by the real ffmpeg: the moments the simulated
// camera's square starts moving, and the clicks of the simulated microphone.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tl::camera {

// The moments at which the scene's square starts moving, as frame numbers of a video:
// the first frame in which a small part differs from the frame before, after at least a
// second of stillness.
// The scene is a clock: the square starts moving every 6 s of camera time.
inline std::vector<int> MotionOnsets(const std::string& video, int rate) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 36;
    QProcess decode;
    decode.start(TL_FFMPEG, {"-v", "error", "-i", QString::fromStdString(video), "-vf",
                             QString("scale=%1:%2,format=gray").arg(kWidth).arg(kHeight), "-f",
                             "rawvideo", "-"});
    EXPECT_TRUE(decode.waitForFinished(120000));
    const QByteArray gray = decode.readAllStandardOutput();
    const int frames = static_cast<int>(gray.size() / (kWidth * kHeight));
    std::vector<int> onsets;
    int stillFor = 0;
    for (int i = 1; i < frames; ++i) {
        int changed = 0;
        for (int p = 0; p < kWidth * kHeight; ++p) {
            const int a = static_cast<unsigned char>(gray[(i - 1) * kWidth * kHeight + p]);
            const int b = static_cast<unsigned char>(gray[i * kWidth * kHeight + p]);
            changed += std::abs(a - b) > 24 ? 1 : 0;
        }
        // A few pixels: the square; most of the picture: the exposure changed.
        if (changed > 3 && changed < kWidth * kHeight / 5) {
            if (stillFor >= rate) {
                onsets.push_back(i);
            }
            stillFor = 0;
        } else {
            ++stillFor;
        }
    }
    return onsets;
}

// The decoded sound of a video, mono at `rate`; empty when it has none.
inline std::vector<std::int16_t> DecodedSound(const std::string& video, int rate) {
    QProcess decode;
    decode.start(TL_FFMPEG, {"-v", "error", "-i", QString::fromStdString(video), "-map", "0:a",
                             "-ac", "1", "-ar", QString::number(rate), "-f", "s16le", "-"});
    EXPECT_TRUE(decode.waitForFinished(120000));
    const QByteArray bytes = decode.readAllStandardOutput();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// The samples at which a click starts: the first loud sample after at least a second of
// quiet.
inline std::vector<long long> ClickOnsets(const std::vector<std::int16_t>& samples, int rate) {
    std::vector<long long> onsets;
    long long quietFor = rate;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) > 4000) {
            if (quietFor >= rate) {
                onsets.push_back(static_cast<long long>(i));
            }
            quietFor = 0;
        } else {
            ++quietFor;
        }
    }
    return onsets;
}

}  // namespace tl::camera
