/*
 * Round-trips short 16-bit clips through MakeWav16 and ParseWav, with AsText turning the bytes
 * into the string that the parser takes. Some clips are damaged in between: a shortened one must
 * still parse, while a foreign format, an impossible chunk length or missing data must give an
 * empty result.
 */
#include "common/wav.h"

#include <gtest/gtest.h>

#include <string>

namespace tl {
namespace {

std::string AsText(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

TEST(Wav, ReadsWhatItWrites) {
    const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768};
    const auto clip = ParseWav(AsText(MakeWav16(samples, 22050)));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels, 1);
    EXPECT_EQ(clip->sampleRate, 22050);
    EXPECT_EQ(clip->bitsPerSample, 16);
    ASSERT_EQ(clip->samples.size(), 10u);
    EXPECT_EQ(clip->samples[2], 1000 & 0xFF);
    // Samples are stored low byte first: -32768 is 0x8000, so byte 8 is 0 and byte 9 is 0x80.
    EXPECT_EQ(clip->samples[9], 0x80);
}

TEST(Wav, TruncatedDataPlaysWhatIsThereInWholeSamples) {
    std::string bytes = AsText(MakeWav16({1, 2, 3, 4}, 8000));
    // Four samples are 8 bytes; 5 remain, and the odd one is dropped.
    bytes.resize(bytes.size() - 3);  // half a sample and one more
    const auto clip = ParseWav(bytes);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->samples.size(), 4u);
}

TEST(Wav, RefusesWhatIsNotPlainPcm) {
    const std::string good = AsText(MakeWav16({1, 2}, 8000));
    std::string compressed = good;
    compressed[20] = 2;  // ADPCM
    std::string chunkTooLong = good;
    chunkTooLong[16] = '\x7F';  // "fmt " chunk claims more bytes than the file holds
    std::string noData = good.substr(0, 36);
    for (const std::string& bad : {std::string(), std::string("RIFF"), good.substr(0, 20),
                                   compressed, chunkTooLong, noData, std::string(100, '\xFF')}) {
        EXPECT_FALSE(ParseWav(bad)) << bad.size();
    }
}

}  // namespace
}  // namespace tl
