// Sound with the camera window's recordings: the simulated camera's own microphone behind
// the real recorder, the real finishing and, where it says so, the real ffmpeg; the
// Options dialog's microphone list and its keys.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <linux/videodev2.h>

#include "audio/pulse_server.h"
#include "audio/simulated_microphone.h"
#include "audio/wav_file.h"
#include "camera/main_window.h"
#include "camera/options_dialog.h"
#include "camera/video_finishing.h"
#include "capture/simulated_v4l2.h"
#include "capture/video_image.h"
#include "common/files.h"
#include "stream_test_support.h"
#include "support/private_sound_server.h"
#include "support/program_run.h"
#include "video_analysis.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::OnNextModal;
using window_test::SettingsFolder;
using window_test::WaitUntil;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Lets the event loop run for `seconds`, blocking between events as the program's loop
// does (QTest::qWait spins instead, which the live picture's idle gate takes for a busy
// window, and the camera's pictures stop).
void RunFor(double seconds) {
    const Clock::time_point start = Clock::now();
    WaitUntil([&] { return SecondsSince(start) >= seconds; },
              static_cast<int>(seconds * 1000) + 1000);
}

// Every click of the microphone in `sound` (its own file, or the video's track) against
// the first moved picture of `video` read at `rate`, in seconds of each file: the scene
// moves and clicks at the same capture instant, so the two are at the same place; the
// click may come at most 5 ms before its picture (a sound ahead of its picture is what
// viewers notice first) and 15 ms after it. Clicks in (`slowFrom`, `slowTo`) come while
// the camera runs at half the rate, which lets the moved picture land a place later (the
// one before it was captured just before). Every offset goes to the test's output.
// Returns how many clicks there were.
std::size_t ExpectClicksWithTheirPictures(const std::string& video, const std::string& sound,
                                          int rate, double slowFrom = 0, double slowTo = 0) {
    const std::vector<int> moved = MotionOnsets(video, rate);
    const std::vector<long long> clicks = ClickOnsets(DecodedSound(sound, 48000), 48000);
    EXPECT_EQ(moved.size(), clicks.size());
    for (std::size_t i = 0; i < std::min(clicks.size(), moved.size()); ++i) {
        const double click = static_cast<double>(clicks[i]) / 48000;
        const double picture = static_cast<double>(moved[i]) / rate;
        // Positive: the picture comes after its click, the sound is ahead.
        const double soundAhead = picture - click;
        std::cout << "click at " << click << " s, first moved picture at " << picture
                  << " s: the sound " << soundAhead * 1000 << " ms ahead\n";
        const bool slow = click > slowFrom && click < slowTo;
        EXPECT_LE(soundAhead, slow ? 1.0 / rate + 0.005 : 0.005)
            << "click " << i << ": the sound comes before its picture";
        EXPECT_GE(soundAhead, -0.015) << "click " << i << ": the sound comes after its picture";
    }
    return clicks.size();
}

// Whether the Options dialog's meter rises past half with the simulated microphone's
// click, which comes every 6 s of the camera's time: within two clicks, should the meter's
// stream open too late for the first.
bool MeterShowsAClick(Toptionsform& dialog) {
    return WaitUntil([&] { return dialog.micmeter->value() > 50; }, 13000);
}

class RecordingSoundTest : public window_test::WindowTest {
  protected:
    std::unique_ptr<TForm1> OpenWindow() {
        return WindowTest::OpenWindow([this](TForm1& form) {
            form.outputframesize = 1;  // 896 x 504 keeps the pictures small
            form.SoundServer = microphone;
            form.OnRecordingFinished = [this](const FinishOutcome& o, const WriterReport&) {
                ++finished;
                outcome = o;
            };
        });
    }

    static std::string IniText() {
        return ReadFileBytes((SettingsFolder() + "/kxcamera/kxcamera.ini").toStdString());
    }

    // The simulated camera's microphone, as --simulated-camera has it.
    std::shared_ptr<audio::SoundServer> microphone = WithSimulatedMicrophone(nullptr);
    audio::SimulatedSoundServer* microphoneFaults() {
        return static_cast<audio::SimulatedSoundServer*>(microphone.get());
    }
    int finished = 0;
    FinishOutcome outcome;
};

// The camera's own microphone is the default choice; a recording made with it holds the
// click at the moment the square starts to move, also after the camera ran at 15 fps in
// low light, and the MP4's sound lasts as long as its picture. TL_SYNC_SECONDS makes the
// recording longer for measuring (the middle third is the slow one).
TEST_F(RecordingSoundTest, TheCamerasMicrophoneStaysInSyncWithThePicture) {
    if (!testing::HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    const char* asked = std::getenv("TL_SYNC_SECONDS");
    const double length = asked != nullptr ? std::max(13.0, std::atof(asked)) : 13.0;
    auto form = OpenWindow();
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(small, 0);
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 10; }));
    EXPECT_EQ(form->RecordingSoundSource(), "tarnlight.simulated-microphone");
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 400;
    form->outputframerate = 0;  // "Same as input": 30 fps
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    auto* meter = form->findChild<QProgressBar*>("soundmeter");
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible()) << "the level beside the recording clock";
    int loudest = 0;
    const auto recordUntil = [&](double seconds) {
        return WaitUntil(
            [&] {
                loudest = std::max(loudest, meter->value());
                return SecondsSince(start) >= seconds;
            },
            static_cast<int>(seconds * 1000) + 60000);
    };
    ASSERT_TRUE(recordUntil(length / 3));
    window_test::SetExposure(*form, V4L2_EXPOSURE_MANUAL, 666);  // 66.6 ms: 15 frames a second
    ASSERT_TRUE(recordUntil(2 * length / 3));
    window_test::SetExposure(*form, V4L2_EXPOSURE_APERTURE_PRIORITY);
    ASSERT_TRUE(recordUntil(length));
    form->recordbtn->click();
    const double recorded = SecondsSince(start);
    EXPECT_FALSE(meter->isVisible());
    EXPECT_GT(loudest, 20) << "the clicks showed in the meter";
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 300000));
    ASSERT_EQ(outcome.kind, FinishOutcome::Kind::Converted) << outcome.statusText;

    const testing::Probed probe(outcome.path, "stream=codec_type,duration");
    const double video = std::atof(probe.TextWhere("codec_type", "video", "duration").c_str());
    const double sound = std::atof(probe.TextWhere("codec_type", "audio", "duration").c_str());
    EXPECT_NEAR(video, recorded, recorded * 0.01 + 0.1) << probe.Output();
    EXPECT_NEAR(sound, video, 1.0 / 30) << "sound and picture last the same";

    EXPECT_GE(ExpectClicksWithTheirPictures(outcome.path, outcome.path, 30, length / 3,
                                            2 * length / 3 + 0.1),
              2u);
}

// Without ffmpeg the sound lies beside the stream under its number, as long as the
// recording and in sync with it (read at the stream's rate: ffmpeg, where there is one,
// decodes both); "Record sound" off records none.
TEST_F(RecordingSoundTest, WithoutFfmpegTheSoundLiesBesideTheStream) {
    auto form = OpenWindow();
    for (const bool withSound : {true, false}) {
        SCOPED_TRACE(withSound);
        form->recordsound = withSound;
        const Clock::time_point start = Clock::now();
        form->recordbtn->click();
        // Long enough for a click: the scene's cycle is 6 s.
        const double length = withSound ? 6.5 : 2.0;
        ASSERT_TRUE(WaitUntil([&] { return SecondsSince(start) >= length; }));
        form->recordbtn->click();
        const double recorded = SecondsSince(start);
        const int expected = withSound ? 1 : 2;
        ASSERT_TRUE(WaitUntil([&] { return finished == expected; }, 30000));
        ASSERT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
        const std::string wav =
            std::filesystem::path(outcome.path).replace_extension(".wav").string();
        if (!withSound) {
            EXPECT_FALSE(std::filesystem::exists(wav));
            EXPECT_TRUE(outcome.soundPath.empty());
            continue;
        }
        EXPECT_EQ(outcome.path, videos / "output_0000000.mjpeg");
        EXPECT_EQ(outcome.soundPath, wav);
        audio::WavInfo info;
        ASSERT_TRUE(audio::ReadWavInfo(wav, info));
        EXPECT_EQ(info.format.rate, 48000);
        EXPECT_EQ(info.format.channels, 1);
        EXPECT_NEAR(static_cast<double>(info.frames) / 48000, recorded, 0.1);
        if (QFileInfo(TL_FFMPEG).isExecutable()) {
            EXPECT_EQ(ExpectClicksWithTheirPictures(outcome.path, wav, 30), 1u);
        }
    }
}

// The microphone goes away in the middle (with its camera, or the server): the picture
// goes on, the status bar says so once, and the sound file still covers the recording,
// silent from the loss on. A microphone that is not there at the start says so too.
TEST_F(RecordingSoundTest, AMicrophoneThatGoesAwayCostsThePictureNothing) {
    auto form = OpenWindow();
    auto* notice = form->findChild<QLabel*>("sbNotice");
    ASSERT_NE(notice, nullptr);
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return SecondsSince(start) >= 1.0; }));
    EXPECT_FALSE(notice->text().contains("without sound")) << notice->text().toStdString();
    microphoneFaults()->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return notice->text().startsWith("Recording without sound: "); }))
        << notice->text().toStdString();
    const long long shown = form->FramesShown();
    ASSERT_TRUE(WaitUntil([&] { return SecondsSince(start) >= 2.5; }));
    EXPECT_GT(form->FramesShown(), shown + 20) << "the picture goes on";
    form->recordbtn->click();
    const double recorded = SecondsSince(start);
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30000));
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(outcome.soundPath, info)) << outcome.soundPath;
    EXPECT_NEAR(static_cast<double>(info.frames) / 48000, recorded, 0.1);
    // The finished notice says where the sound is missing (from about a second in), and
    // why; the microphone's start is no loss.
    EXPECT_TRUE(notice->text().contains(QRegularExpression(" Sound missing from 0:0[01] to 0:0")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("(The microphone was unplugged)."))
        << notice->text().toStdString();

    // Still unplugged: the next recording says so at once and has its picture.
    notice->clear();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return notice->text().startsWith("Recording without sound: "); }))
        << notice->text().toStdString();
    RunFor(0.5);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished == 2; }, 30000));
    EXPECT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    EXPECT_TRUE(notice->text().contains(" No sound: ")) << notice->text().toStdString();
    microphoneFaults()->Replug();
}

// Passes another server's calls on, and notes when each block of its streams arrived:
// whether a stream went quiet for a while, and when.
class ArrivalsServer final : public audio::SoundServer {
  public:
    explicit ArrivalsServer(std::shared_ptr<audio::SoundServer> other) : other_(std::move(other)) {}
    // The longest wait between two blocks, and when it ended, in seconds since the first.
    std::pair<double, double> LongestWait() {
        const std::lock_guard lock(mutex_);
        return {longest_, longestEnd_};
    }
    bool Available(std::string* why) override { return other_->Available(why); }
    std::vector<audio::SourceInfo> Sources() override { return other_->Sources(); }
    std::string DefaultSource() override { return other_->DefaultSource(); }
    void WatchSources(std::function<void()> changed) override {
        other_->WatchSources(std::move(changed));
    }
    std::unique_ptr<audio::SoundStream> Open(const std::string& source, audio::BlockHandler block,
                                             audio::FailureHandler failed,
                                             std::string* why) override {
        return other_->Open(
            source,
            [this, block = std::move(block)](const audio::SoundBlock& b) {
                Arrived();
                block(b);
            },
            std::move(failed), why);
    }

  private:
    void Arrived() {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (last_ != Clock::time_point{}) {
            const double wait = std::chrono::duration<double>(now - last_).count();
            if (wait > longest_) {
                longest_ = wait;
                longestEnd_ = std::chrono::duration<double>(now - first_).count();
            }
        } else {
            first_ = now;
        }
        last_ = now;
    }

    std::shared_ptr<audio::SoundServer> other_;
    std::mutex mutex_;  // protects what follows
    Clock::time_point first_;
    Clock::time_point last_;
    double longest_ = 0;
    double longestEnd_ = 0;
};

// The stretches of the recording, in whole seconds, that a finished notice names as
// missing sound ("Sound missing from 0:55 to 0:56, from 1:02 to 1:03").
std::vector<std::pair<int, int>> MissingSpans(const QString& notice) {
    std::vector<std::pair<int, int>> spans;
    const qsizetype missing = notice.indexOf("Sound missing");
    if (missing < 0) {
        return spans;
    }
    static const QRegularExpression span("from (\\d+):(\\d\\d) to (\\d+):(\\d\\d)");
    for (auto it = span.globalMatch(notice, missing); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        spans.emplace_back(m.captured(1).toInt() * 60 + m.captured(2).toInt(),
                           m.captured(3).toInt() * 60 + m.captured(4).toInt());
    }
    return spans;
}

// From the desktop's sound server (a private one here, either kind a Debian 12 desktop
// runs): the MP4's sound is the tone without a gap the recorder did not say, from its
// first block to the end, and as long as the picture. TL_TONE_SECONDS makes it longer for
// measuring.
class RecordingFromTheServerTest
    : public RecordingSoundTest,
      public ::testing::WithParamInterface<tl::testing::PrivateSoundServer::Kind> {};

TEST_P(RecordingFromTheServerTest, TheSoundServersToneArrivesWithoutAGap) {
    using tl::testing::PrivateSoundServer;
    if (!testing::HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    if (!PrivateSoundServer::Installed(GetParam())) {
        GTEST_SKIP() << "no " << PrivateSoundServer::Name(GetParam());
    }
    PrivateSoundServer pulse(GetParam());
    std::string why;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    pulse.UseFromThisProcess();
    const std::string tone = pulse.PacedTone(&why);
    ASSERT_FALSE(tone.empty()) << why;
    auto arrivals = std::make_shared<ArrivalsServer>(
        std::make_shared<audio::PulseSoundServer>("Tarnlight test"));
    microphone = arrivals;
    std::unique_ptr<audio::SoundStream> listener;
    if (GetParam() == PrivateSoundServer::Kind::PulseAudio) {
        // PulseAudio's null sink renders its first two seconds at once, before a listener
        // asks for a short latency, and drops a few blocks whenever a listener changes the
        // latency it keeps: a listener of its own keeps it steady before and during the
        // recording. PipeWire's tone starts from rest, as a microphone nobody used does.
        listener = microphone->Open(
            tone, [](const audio::SoundBlock&) {}, [](const std::string&) {}, &why);
        ASSERT_NE(listener, nullptr) << why;
        RunFor(2.5);
    }
    const char* asked = std::getenv("TL_TONE_SECONDS");
    const double length = asked != nullptr ? std::max(3.0, std::atof(asked)) : 3.0;
    auto form = OpenWindow();
    form->soundsource = QString::fromStdString(tone);
    form->soundSourceKept = true;
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 400;
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return SecondsSince(start) >= length; },
                          static_cast<int>(length * 1000) + 30000));
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 300000));
    ASSERT_EQ(outcome.kind, FinishOutcome::Kind::Converted) << outcome.statusText;

    constexpr int kRate = 48000;
    const std::vector<std::int16_t> sound = DecodedSound(outcome.path, kRate);
    const double video =
        testing::Probed(outcome.path, "stream=duration", {"-select_streams", "v:0"})
            .Number("duration");
    EXPECT_NEAR(static_cast<double>(sound.size()) / kRate, video, 1.0 / 30);
    // The tone starts with the server's first block, a few tens of milliseconds after
    // the press; from there on no stretch of 20 ms is quiet.
    const auto first =
        std::find_if(sound.begin(), sound.end(), [](std::int16_t v) { return std::abs(v) > 1000; });
    ASSERT_NE(first, sound.end());
    std::cout << "the tone begins " << 1000.0 * static_cast<double>(first - sound.begin()) / kRate
              << " ms into the recording\n";
    EXPECT_LT(first - sound.begin(), kRate / 4) << "the sound began late";
    long long quiet = 0;
    long long longest = 0;
    long long longestEnd = 0;
    std::vector<std::pair<long long, long long>> gaps;  // quiet stretches over 20 ms
    // Up to the picture's end, less the last AAC frame (1024 samples), which the encoder
    // fills up with silence.
    const auto videoEnd = static_cast<std::ptrdiff_t>(video * kRate);
    const auto scanned =
        sound.begin() +
        std::max<std::ptrdiff_t>(first - sound.begin(),
                                 std::min<std::ptrdiff_t>(std::ssize(sound), videoEnd) - 1024);
    for (auto it = first; it < scanned; ++it) {
        quiet = std::abs(*it) < 300 ? quiet + 1 : 0;
        if (quiet > longest) {
            longest = quiet;
            longestEnd = it - sound.begin();
        }
        if (quiet == kRate / 50) {
            gaps.emplace_back(it - sound.begin() - quiet, 0);
        }
        if (quiet >= kRate / 50) {
            gaps.back().second = it - sound.begin();
        }
    }
    // The client read on however busy the machine: a server that lost sound sent it as
    // silence, or not at all (the longest wait shows which).
    const auto [wait, waitEnd] = arrivals->LongestWait();
    const QString notice = form->findChild<QLabel*>("sbNotice")->text();
    std::cout << "the longest wait between two blocks: " << wait * 1000 << " ms, up to " << waitEnd
              << " s after the first; the notice: " << notice.toStdString() << "\n";
    std::cout << "tone over " << video << " s of video (" << sound.size()
              << " samples), its longest quiet stretch "
              << 1000.0 * static_cast<double>(longest) / kRate << " ms, ending at sample "
              << longestEnd << "\n";
    // A server that lost sound (a busy machine can make PipeWire miss its cycles) costs
    // a gap, and the recorder must say it: every gap lies in a stretch the notice names
    // as missing, and every stretch named holds a gap.
    // Beyond the first three the notice only counts them ("and 2 more times").
    const std::vector<std::pair<int, int>> said = MissingSpans(notice);
    const QRegularExpressionMatch counted =
        QRegularExpression("and (\\d+) more time").match(notice);
    int unnamed = counted.hasMatch() ? counted.captured(1).toInt() : 0;
    for (const auto& [from, to] : gaps) {
        const bool named = std::any_of(said.begin(), said.end(), [&](const auto& span) {
            return from >= span.first * kRate - kRate / 20 &&
                   to <= span.second * kRate + kRate / 20;
        });
        if (!named && unnamed > 0) {
            --unnamed;
            continue;
        }
        EXPECT_TRUE(named) << "a gap in the sound that was not said, from sample " << from << " to "
                           << to << "; the notice: " << notice.toStdString();
    }
    for (const auto& [from, to] : said) {
        const bool held = std::any_of(gaps.begin(), gaps.end(), [&](const auto& gap) {
            return gap.second >= from * kRate && gap.first <= to * kRate;
        });
        EXPECT_TRUE(held) << "a loss said where none was, from " << from << " s to " << to
                          << " s; the notice: " << notice.toStdString();
    }
    if (HasFailure()) {
        std::cout << "the server's log:\n" << pulse.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordingFromTheServerTest,
                         ::testing::Values(tl::testing::PrivateSoundServer::Kind::PulseAudio,
                                           tl::testing::PrivateSoundServer::Kind::PipeWire),
                         [](const auto& kind) {
                             return std::string(tl::testing::PrivateSoundServer::Name(kind.param));
                         });

// A sound server whose every call waits while the test holds it, as a stopped server's
// calls do (for seconds, until they give up); otherwise it passes them on.
class HeldServer final : public audio::SoundServer {
  public:
    explicit HeldServer(std::shared_ptr<audio::SoundServer> other) : other_(std::move(other)) {}
    void Hold(bool hold) {
        const std::lock_guard lock(mutex_);
        held_ = hold;
        changed_.notify_all();
    }
    // Calls waiting now.
    int Waiting() {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Calls that came from the GUI thread, which a server that does not answer holds up.
    int FromTheGuiThread() {
        const std::lock_guard lock(mutex_);
        return fromGui_;
    }
    bool Available(std::string* why) override {
        Wait();
        return other_->Available(why);
    }
    std::vector<audio::SourceInfo> Sources() override {
        Wait();
        return other_->Sources();
    }
    std::string DefaultSource() override {
        Wait();
        return other_->DefaultSource();
    }
    void WatchSources(std::function<void()> changed) override {
        other_->WatchSources(std::move(changed));
    }
    std::unique_ptr<audio::SoundStream> Open(const std::string& source, audio::BlockHandler block,
                                             audio::FailureHandler failed,
                                             std::string* why) override {
        Wait();
        return other_->Open(source, std::move(block), std::move(failed), why);
    }

  private:
    void Wait() {
        std::unique_lock lock(mutex_);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++fromGui_;
        }
        ++waiting_;
        changed_.wait_for(lock, tl::testing::Stretched(std::chrono::seconds(20)),
                          [this] { return !held_; });
        --waiting_;
    }

    std::shared_ptr<audio::SoundServer> other_;
    std::mutex mutex_;  // protects held_ and waiting_
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    int fromGui_ = 0;
};

// Record while the sound server does not answer: the live picture goes on while the
// server holds the calls that choose and open the microphone, and the sound that comes
// once it answers is in the recording, silence before it.
TEST_F(RecordingSoundTest, AServerThatDoesNotAnswerHoldsUpNoPicture) {
    auto form = OpenWindow();
    auto held = std::make_shared<HeldServer>(microphone);
    form->SoundServer = held;
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 10; }));
    held->Hold(true);
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    const long long shown = form->FramesShown();
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() > shown + 15; }));
    EXPECT_EQ(held->Waiting(), 1) << "the pictures came while the server held the recording's call";
    held->Hold(false);
    EXPECT_EQ(held->FromTheGuiThread(), 0);
    ASSERT_TRUE(WaitUntil([&] { return SecondsSince(start) >= 2.0; }));
    form->recordbtn->click();
    const double recorded = SecondsSince(start);
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30000));
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(outcome.soundPath, info)) << outcome.soundPath;
    EXPECT_NEAR(static_cast<double>(info.frames) / 48000, recorded, 0.1);
}

// The Options dialog while the sound server does not answer: it opens at once with the
// desktop's default, the picture goes on behind it, and the list and the meter come when
// the server answers; nothing asks the server from the GUI thread.
TEST_F(RecordingSoundTest, TheOptionsOpenAtOnceWhileTheServerDoesNotAnswer) {
    auto form = OpenWindow();
    auto held = std::make_shared<HeldServer>(microphone);
    form->SoundServer = held;
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 10; }));
    held->Hold(true);
    bool shown = false;
    OnNextModal([&](QWidget* w) {
        auto* d = qobject_cast<Toptionsform*>(w);
        ASSERT_NE(d, nullptr);
        shown = true;
        EXPECT_FALSE(d->microphonecombo->isEnabled());
        EXPECT_EQ(d->microphonecombo->currentText(), "Desktop default");
        const long long before = form->FramesShown();
        EXPECT_TRUE(WaitUntil([&] { return form->FramesShown() > before + 15; }))
            << "the live picture goes on behind the dialog";
        EXPECT_EQ(held->Waiting(), 1) << "the listing waits for the server";
        held->Hold(false);
        EXPECT_TRUE(WaitUntil([&] { return d->microphonecombo->isEnabled(); }));
        EXPECT_EQ(d->microphonecombo->currentText(), "Simulated Camera microphone");
        EXPECT_TRUE(MeterShowsAClick(*d)) << "the meter listens once the server answers";
        d->cancelbtn->click();
    });
    form->OptionsbtnClick();
    EXPECT_TRUE(shown);
    EXPECT_EQ(held->FromTheGuiThread(), 0);
    EXPECT_FALSE(form->soundSourceKept);
}

// The camera unplugged in the middle takes its microphone with it: the recording ends,
// and its picture and its sound both last up to the unplug.
TEST_F(RecordingSoundTest, UnpluggingTheCameraKeepsBothTracksUpToTheUnplug) {
    auto form = OpenWindow();
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(small, 0);
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 10; }));
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    double seconds = 0;
    form->OnRecordingStopped = [&](const std::string&, double s, FrameRate) { seconds = s; };
    RunFor(2.0);
    ASSERT_TRUE(form->recording) << "stopped after " << seconds << " s";
    auto& driver = capture::SharedSimulatedDriver();
    driver.Unplug(capture::SimulatedCameraNode());
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30000));
    ASSERT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    const std::size_t recorded =
        tl::testing::SplitStream(tl::testing::ReadBytes(outcome.path)).size();
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(outcome.soundPath, info)) << outcome.soundPath;
    // The stream's rate is the camera's: 30 pictures a second.
    EXPECT_GT(recorded, 40u) << seconds << " s recorded";
    EXPECT_NEAR(static_cast<double>(info.frames) / 48000, static_cast<double>(recorded) / 30,
                1.0 / 30 + 0.001);
    driver.AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
    EXPECT_TRUE(WaitUntil([&] { return form->lastbmp.Width() > 0; }));
}

// A disk that fills and stays full until the stop: the stream ends with its last picture
// written, and the sound beside it ends there too, instead of running on to the stop.
TEST_F(RecordingSoundTest, ADiskFullToTheStopEndsBothTracksTogether) {
    auto form = OpenWindow();
    std::atomic<bool> full{false};
    form->RecordingWrite = [&full](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full.load()) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    RunFor(1.5);
    full = true;
    RunFor(2.0);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 30000));
    ASSERT_EQ(outcome.kind, FinishOutcome::Kind::MovedStream);
    const std::size_t recorded =
        tl::testing::SplitStream(tl::testing::ReadBytes(outcome.path)).size();
    EXPECT_GT(recorded, 20u);
    EXPECT_LT(recorded, 70u) << "the pictures after the disk filled are not in the stream";
    audio::WavInfo info;
    ASSERT_TRUE(audio::ReadWavInfo(outcome.soundPath, info)) << outcome.soundPath;
    EXPECT_NEAR(static_cast<double>(info.frames) / 48000, static_cast<double>(recorded) / 30,
                1.0 / 30 + 0.001);
    EXPECT_EQ(std::filesystem::file_size(outcome.soundPath),
              static_cast<std::uintmax_t>(info.dataOffset + info.frames * 2));
}

// The Options dialog lists the microphones, the camera's own named after it and chosen
// while no SoundSource is kept; its meter shows the level. The choice and "Record sound"
// are kept in the settings file.
TEST_F(RecordingSoundTest, TheOptionsListTheMicrophonesAndKeepTheChoice) {
    {
        auto form = OpenWindow();
        OnNextModal([](QWidget* w) {
            auto* d = qobject_cast<Toptionsform*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->recordsoundcb->isChecked());
            ASSERT_TRUE(WaitUntil([&] { return d->microphonecombo->isEnabled(); }))
                << "the server's sources came";
            ASSERT_EQ(d->microphonecombo->count(), 2);
            EXPECT_EQ(d->microphonecombo->itemText(0), "Desktop default");
            EXPECT_EQ(d->microphonecombo->itemText(1), "Simulated Camera microphone");
            EXPECT_EQ(d->microphonecombo->currentIndex(), 1);
            EXPECT_TRUE(MeterShowsAClick(*d)) << "the meter shows the microphone's level";
            d->okbtn->click();
        });
        form->OptionsbtnClick();
        EXPECT_FALSE(form->soundSourceKept) << "untouched, the choice follows the camera";
        form->close();
    }
    EXPECT_NE(IniText().find("RecordSound=1"), std::string::npos) << IniText();
    EXPECT_EQ(IniText().find("SoundSource="), std::string::npos) << IniText();
    {
        auto form = OpenWindow();
        OnNextModal([](QWidget* w) {
            auto* d = qobject_cast<Toptionsform*>(w);
            ASSERT_NE(d, nullptr);
            d->recordsoundcb->setChecked(false);
            ASSERT_TRUE(WaitUntil([&] { return d->microphonecombo->isEnabled(); }));
            d->microphonecombo->setCurrentIndex(0);
            d->okbtn->click();
        });
        form->OptionsbtnClick();
        EXPECT_EQ(form->RecordingSoundSource(), "");
        form->close();
    }
    EXPECT_NE(IniText().find("RecordSound=0"), std::string::npos) << IniText();
    EXPECT_NE(IniText().find("SoundSource=\n"), std::string::npos) << IniText();
    auto form = OpenWindow();
    EXPECT_FALSE(form->recordsound);
    EXPECT_TRUE(form->soundSourceKept);
    EXPECT_EQ(form->RecordingSoundSource(), "");
}

}  // namespace
}  // namespace tl::camera
