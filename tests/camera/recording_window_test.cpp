// Recording through the real camera window: the simulated camera behind the real V4L2
// code, the real frame writer and, where it says so, the real ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include <linux/videodev2.h>

#include "audio/wav_file.h"
#include "camera/main_window.h"
#include "camera/stream_file.h"
#include "camera/video_finishing.h"
#include "capture/capture_framework.h"
#include "capture/simulated_v4l2.h"
#include "capture/usb_class.h"
#include "capture/video_image.h"
#include "common/jpeg_codec.h"
#include "common/mjpeg_frame.h"
#include "stream_test_support.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "video_analysis.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::SettingsFolder;
using window_test::WaitUntil;

using testing::HaveFfmpeg;
using testing::Probed;

// The frames of a video as ffprobe counts them; -1 when ffprobe rejects the file.
long long ProbeFrames(const std::string& path) {
    const double frames =
        Probed(path, "stream=nb_read_frames", {"-count_frames", "-select_streams", "v:0"})
            .Number("nb_read_frames");
    return frames > 0 ? static_cast<long long>(frames) : -1;
}

struct Finished {
    int count = 0;
    FinishOutcome outcome;
    WriterReport report;
};

class RecordingWindowTest : public window_test::WindowTest {
  protected:
    std::unique_ptr<TForm1> OpenWindow(const std::function<void(TForm1&)>& prepare = {}) {
        return WindowTest::OpenWindow([this, prepare](TForm1& form) {
            form.outputframesize = 1;  // 896 x 504 keeps the pictures small
            form.OnRecordingFinished = [this](const FinishOutcome& o, const WriterReport& r) {
                ++finished.count;
                finished.outcome = o;
                finished.report = r;
            };
            if (prepare) {
                prepare(form);
            }
        });
    }

    // Records until `pictures` frames have gone to the writer.
    static void RecordFrames(TForm1& form, long long pictures) {
        const long long start = form.FramesShown();
        ASSERT_TRUE(WaitUntil([&] { return form.FramesShown() >= start + pictures; }));
    }

    // The pictures of a stream file, each a whole JPEG of the recorded size.
    static std::size_t CheckStream(const std::string& path, int width, int height) {
        const auto pictures = tl::testing::SplitStream(tl::testing::ReadBytes(path));
        JpegDecoder decoder;
        for (const auto& p : pictures) {
            Bitmap decoded;
            decoder.Decode(p.data(), p.size(), decoded);
            EXPECT_EQ(decoded.Width(), width);
            EXPECT_EQ(decoded.Height(), height);
        }
        return pictures.size();
    }

    std::vector<std::string> Videos() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(videos.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The message box on the screen that does not wait for an answer; none: nullptr.
    static QMessageBox* ShownMessageBox() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
                return b;
            }
        }
        return nullptr;
    }

    Finished finished;
};

TEST_F(RecordingWindowTest, TheRecordButtonRecordsBlinksAndStopsIntoTheVideosFolder) {
    auto form = OpenWindow();
    const QFont idle = form->recordbtn->font();
    form->recordbtn->click();
    EXPECT_TRUE(form->recording);
    EXPECT_EQ(form->recordbtn->text(), "Stop");
    EXPECT_EQ(form->recordbtn->toolTip(), "Stop recording (Ctrl+R)");
    EXPECT_TRUE(form->recordbtn->font().bold());
    EXPECT_TRUE(form->flashtimer.isActive());
    form->flashtimerTimer();
    EXPECT_EQ(form->recordbtn->font().pointSize(), 6);
    form->flashtimerTimer();
    EXPECT_EQ(form->recordbtn->font().pixelSize(), idle.pixelSize());
    form->Timer1Timer();
    EXPECT_EQ(form->sbPanels[2]->text(), " Recording. . . 00:00:01");
    RecordFrames(*form, 10);

    form->recordbtn->click();
    EXPECT_FALSE(form->recording);
    EXPECT_EQ(form->recordbtn->text(), "Record");
    EXPECT_EQ(form->recordbtn->toolTip(), TForm1::RecordButtonHint(false));
    EXPECT_FALSE(form->recordbtn->font().bold());
    EXPECT_EQ(form->recordbtn->font().pixelSize(), idle.pixelSize());
    EXPECT_FALSE(form->flashtimer.isActive());
    EXPECT_EQ(form->sbPanels[2]->text(), "Processing . . .");
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(form->sbPanels[2]->text(), "");
    EXPECT_TRUE(form->RecordProcessingFinished);

    // No ffmpeg: the stream itself, under the first free number, and the status bar
    // says where it went.
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mjpeg"});
    EXPECT_EQ(form->sbNotice->text(),
              "Saved output_0000000.mjpeg in " + QString::fromStdString(videos.Path().filename()));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::MovedStream);
    const std::size_t recorded = CheckStream(videos / "output_0000000.mjpeg", 896, 504);
    EXPECT_GE(recorded, 9u);
    EXPECT_EQ(static_cast<long long>(recorded), finished.report.written);
    EXPECT_EQ(finished.report.lost + finished.report.dropped, 0);
    // The next one counts on. Ctrl+R does as the button does from the keyboard, wherever
    // the focus is; a key held down (its repeats) changes nothing more.
    form->grayscalecb->setFocus();
    QTest::keyClick(form->grayscalecb, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(form->recording);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, "r", true);
    QCoreApplication::sendEvent(form->grayscalecb, &repeat);
    EXPECT_TRUE(form->recording);
    RecordFrames(*form, 2);
    QTest::keyClick(form->grayscalecb, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(form->recording);
    EXPECT_FALSE(form->grayscalecb->isChecked());
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
    EXPECT_EQ(Videos(), (std::vector<std::string>{"output_0000000.mjpeg", "output_0000001.mjpeg"}));
}

// A first start with the distribution's ffmpeg on the PATH: the first recording is an MP4.
TEST_F(RecordingWindowTest, AFirstStartRecordsAnMp4WithTheFfmpegOnThePath) {
    if (!QFileInfo(TL_FFMPEG).isExecutable()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    tl::testing::TempDir bin;
    std::filesystem::create_symlink(TL_FFMPEG, bin / "ffmpeg");
    const window_test::ScopedPath path(bin.Path().string());
    auto form = std::make_unique<TForm1>();  // no settings file
    EXPECT_EQ(form->ffmpeg, bin / "ffmpeg");
    form->VideosFolder = videos.Path().string();
    form->outputframesize = 1;
    form->OnRecordingFinished = [this](const FinishOutcome& o, const WriterReport& r) {
        ++finished.count;
        finished.outcome = o;
        finished.report = r;
    };
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 3; }));
    form->recordbtn->click();
    RecordFrames(*form, 10);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 60000));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mp4"});
}

// The notice area says what is recorded, and the record button where that is chosen.
TEST_F(RecordingWindowTest, ARecordingSaysAtWhichSizeAndRateItIsMade) {
    auto form = OpenWindow();
    EXPECT_TRUE(form->recordbtn->toolTip().startsWith("Record video (Ctrl+R)\n"));
    EXPECT_TRUE(form->recordbtn->toolTip().contains("Options"))
        << form->recordbtn->toolTip().toStdString();
    form->outputframesize = 2;  // the default, "960 x 540 (LowHD, 16:9)"
    form->outputframerate = 6;  // "30 fps"
    form->recordbtn->click();
    EXPECT_EQ(form->sbNotice->text(), "Recording at 960 x 540, 30 fps");
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));

    // "Same as input": the frame's size and the camera's measured rate (measured over
    // every 30 frames: by now it is).
    ASSERT_TRUE(WaitUntil([&] { return form->VideoImage->FramesPerSecond() > 0; }));
    form->outputframesize = 0;
    form->outputframerate = 0;
    form->recordbtn->click();
    const QString notice = form->sbNotice->text();
    EXPECT_TRUE(
        QRegularExpression("^Recording at 3840 x 2160, [1-9][0-9]* fps$").match(notice).hasMatch())
        << notice.toStdString();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
}

TEST_F(RecordingWindowTest, FfmpegTurnsTheRecordingIntoAnMp4OfTheRecordedFrames) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    auto form = OpenWindow();
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 800;
    form->recordbtn->click();
    RecordFrames(*form, 15);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 60000));
    ASSERT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mp4"});
    EXPECT_TRUE(form->sbNotice->text().startsWith("Saved output_0000000.mp4 in "));
    EXPECT_FALSE(std::filesystem::exists(finished.report.path)) << "the stream is removed";

    const Probed probe(videos / "output_0000000.mp4", "stream=nb_read_frames,width,height",
                       {"-count_frames", "-select_streams", "v:0"});
    EXPECT_EQ(probe.Text("width"), "896") << probe.Output();
    EXPECT_EQ(probe.Text("height"), "504");
    EXPECT_EQ(probe.Number("nb_read_frames"), static_cast<double>(finished.report.written));
}

// The picture without its DHT segments: a camera's frame as it sent it, when the
// stream's copy of it had the standard tables added.
std::vector<std::uint8_t> WithoutHuffmanTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const std::size_t end = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
        if (jpeg[pos + 1] != 0xC4) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return out;
}

// With no effect, "Same as input" and a Motion-JPEG camera, the stream holds the
// camera's own frames (which come without Huffman tables, as from UVC cameras) with only
// the standard tables added: nothing is decoded and compressed again. Mirror switched on
// in the middle brings back the encoder from the next frame on, and every picture keeps
// the recorded size. ffmpeg converts such a stream like any other.
TEST_F(RecordingWindowTest, WithoutEffectsTheCamerasOwnJpegIsRecordedUntilAnEffectIsOn) {
    auto form = OpenWindow();
    const int mjpeg = form->resolutionscb->findText("640*480  (MJPG)");
    ASSERT_GE(mjpeg, 0);
    form->resolutionscb->setCurrentIndex(mjpeg);
    form->resolutionscbChange();
    ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() == 640; }));
    RecordFrames(*form, 3);
    // Every frame the camera sends, as it sends it.
    // Kept as strings: GCC 12 warns wrongly about comparing byte vectors in a set.
    std::set<std::string> cameraFrames;
    const capture::TNewVideoFrameEvent shown = form->VideoImage->OnNewVideoFrame();
    ASSERT_TRUE(shown);
    form->VideoImage->SetOnNewVideoFrame(
        [&cameraFrames, shown](capture::TVideoImage* sender, int w, int h, const std::uint8_t* p) {
            const std::span<const std::uint8_t> sample = sender->ShownFrameSample();
            std::string bytes(sample.begin(), sample.end());
            while (!bytes.empty() && bytes.back() == '\0') {
                bytes.pop_back();
            }
            cameraFrames.insert(std::move(bytes));
            shown(sender, w, h, p);
        });
    form->outputframesize = 0;  // "Same as input"
    form->outputframerate = 0;
    form->recordbtn->click();
    RecordFrames(*form, 15);
    form->mirrorcb->setChecked(true);
    RecordFrames(*form, 15);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    ASSERT_EQ(finished.outcome.kind, FinishOutcome::Kind::MovedStream);

    const auto stream =
        tl::testing::SplitStream(tl::testing::ReadBytes(videos / "output_0000000.mjpeg"));
    ASSERT_EQ(static_cast<long long>(stream.size()), finished.report.written);
    const std::vector<std::uint8_t> tables(StandardHuffmanTablesSegment().begin(),
                                           StandardHuffmanTablesSegment().end());
    JpegDecoder decoder;
    std::size_t passed = 0, encoded = 0, mirrored = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto& picture = stream[i];
        Bitmap decoded;
        decoder.Decode(picture.data(), picture.size(), decoded);
        ASSERT_EQ(decoded.Width(), 640) << "picture " << i;
        ASSERT_EQ(decoded.Height(), 480) << "picture " << i;
        const std::vector<std::uint8_t> asSent = WithoutHuffmanTables(picture);
        const bool camera = cameraFrames.count(std::string(asSent.begin(), asSent.end())) == 1;
        if (camera) {
            EXPECT_EQ(encoded, 0u) << "picture " << i << ": the camera's after an encoded one";
            EXPECT_NE(std::search(picture.begin(), picture.end(), tables.begin(), tables.end()),
                      picture.end())
                << "picture " << i << " lacks the standard tables";
            ++passed;
            continue;
        }
        ++encoded;
        // The scene's green block sits left of the middle; mirrored, right of it.
        const std::uint8_t* right = decoded.ScanLine(480 / 4) + 3 * (640 * 8 / 10);
        const std::uint8_t* left = decoded.ScanLine(480 / 4) + 3 * (640 * 2 / 10);
        // (green 140 in the block, about 100 beside it on the right half of the gradient)
        if (right[1] > 125 && left[1] < 115) {
            ++mirrored;
        }
    }
    EXPECT_GE(passed, 10u);
    EXPECT_GE(encoded, 10u);
    EXPECT_GE(mirrored, encoded * 8 / 10) << "the encoded pictures are the mirrored frames";
    // The writer compressed none of the camera's frames itself.
    EXPECT_GE(finished.report.passedThrough, 10);
    EXPECT_LE(finished.report.passedThrough, static_cast<long long>(passed));

    // Converted by ffmpeg: every picture becomes a frame of the recorded size.
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG
                     << ": the conversion of the passed-through pictures is not checked";
    }
    form->mirrorcb->setChecked(false);
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 800;
    form->recordbtn->click();
    RecordFrames(*form, 15);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }, 60000));
    ASSERT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_GE(finished.report.passedThrough, 10);
    EXPECT_EQ(finished.report.passedThrough + finished.report.repeated, finished.report.written);
    const Probed probe(videos / "output_0000001.mp4", "stream=nb_read_frames,width,height",
                       {"-count_frames", "-select_streams", "v:0"});
    EXPECT_EQ(probe.Text("width"), "640") << probe.Output();
    EXPECT_EQ(probe.Text("height"), "480");
    EXPECT_EQ(probe.Number("nb_read_frames"), static_cast<double>(finished.report.written));
}

// A camera that slows down to 15 fps in low light for the middle of a recording, then
// speeds up again: the video keeps the camera's time. It lasts as long as the recording
// did, and the scene's square starts moving every 180 frames (6 s at 30 fps) all along.
TEST_F(RecordingWindowTest, TheVideoKeepsTheCamerasTimeThroughALowLightSlowDown) {
#if defined(__SANITIZE_THREAD__)
    // At the thread sanitizer's pace the window loses camera frames, among them those at
    // the moments this test measures.
    GTEST_SKIP() << "measures frame times, which the thread sanitizer's pace loses";
#endif
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    auto form = OpenWindow();
    const int small = form->resolutionscb->findText("640*480  (YUY2)");
    ASSERT_GE(small, 0);
    form->resolutionscb->setCurrentIndex(small);
    form->resolutionscbChange();
    ASSERT_TRUE(WaitUntil([&] { return form->FramesShown() >= 10; }));
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 800;
    form->outputframerate = 0;  // "Same as input"
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 4.5; }, 30000));
    window_test::SetExposure(*form, V4L2_EXPOSURE_MANUAL, 666);  // 66.6 ms: 15 frames a second
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 9.5; }, 30000));
    EXPECT_LT(form->VideoImage->FramesPerSecond(), 17.0) << "the camera slowed down";
    window_test::SetExposure(*form, V4L2_EXPOSURE_MANUAL, 250);
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 14.0; }, 30000));
    form->recordbtn->click();
    const double recorded = seconds(start);
    window_test::SetExposure(*form, V4L2_EXPOSURE_APERTURE_PRIORITY);
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 120000));
    ASSERT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_GT(finished.report.repeated, 30) << "the slow seconds were filled";

    const Probed probe(finished.outcome.path, "stream=r_frame_rate:format=duration",
                       {"-select_streams", "v:0"});
    EXPECT_EQ(probe.Text("r_frame_rate"), "30/1") << probe.Output();
    // The first picture comes a frame or two after the press, the stop is at the press.
    EXPECT_NEAR(probe.Number("duration"), recorded, recorded * 0.01 + 0.1) << probe.Output();

    const std::vector<int> onsets = MotionOnsets(finished.outcome.path, 30);
    ASSERT_GE(onsets.size(), 2u) << "a 14 s recording holds two starts of the square";
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 180, 2)
            << "onsets " << onsets[i - 1] << ", " << onsets[i];
    }
}

// The disk fills up during a recording and has room again later: the status bar says so
// while it lasts, the loss stays in view after the stop until a click, and the video
// still lasts as long as the recording did, the last picture standing in for the lost.
TEST_F(RecordingWindowTest, AFullDiskIsShownAndCostsTheVideoNoTime) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    std::atomic<bool> full{false};
    auto form = OpenWindow();
    form->RecordingWrite = [&full](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full.load()) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    form->ffmpeg = TL_FFMPEG;
    form->outputbitrate = 800;
    double stopped = 0;
    form->OnRecordingStopped = [&](const std::string&, double seconds, FrameRate) {
        stopped = seconds;
    };
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    const Clock::time_point start = Clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 1.5; }));
    full = true;
    const QString diskFull = "Disk full: pictures are not being recorded";
    ASSERT_TRUE(WaitUntil([&] { return form->sbNotice->text() == diskFull; }));
    // It does not clear itself as other notices do.
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 3.0; }));
    EXPECT_FALSE(form->sbNotice->ClearPending());
    EXPECT_EQ(form->sbNotice->text(), diskFull);
    full = false;
    ASSERT_TRUE(WaitUntil([&] { return form->sbNotice->text().isEmpty(); }))
        << "the notice goes once pictures are written again";
    ASSERT_TRUE(WaitUntil([&] { return seconds(start) >= 4.5; }));
    form->recordbtn->click();
    const double recorded = seconds(start);
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 60000));
    ASSERT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_GT(finished.report.lost, 0);
    EXPECT_NEAR(stopped, recorded, 0.1);

    // The loss stays until it is clicked, its whole text in the tool tip.
    const QString notice = form->sbNotice->text();
    EXPECT_TRUE(notice.contains("not recorded")) << notice.toStdString();
    EXPECT_TRUE(form->sbNotice->StaysUntilClicked());
    EXPECT_FALSE(form->sbNotice->ClearPending());
    EXPECT_EQ(form->sbNotice->toolTip(), notice);
    QTest::mouseClick(form->sbNotice, Qt::LeftButton);
    EXPECT_TRUE(form->sbNotice->text().isEmpty());

    EXPECT_NEAR(Probed(finished.outcome.path, "format=duration").Number("duration"), recorded,
                recorded * 0.01 + 0.1);
}

TEST_F(RecordingWindowTest, AFailedConversionKeepsTheStreamAndSaysSo) {
    auto form = OpenWindow();
    form->ffmpeg = "/bin/false";  // starts, converts nothing, fails
    form->recordbtn->click();
    RecordFrames(*form, 5);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::MovedStream);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mjpeg"});
    EXPECT_GE(CheckStream(videos / "output_0000000.mjpeg", 896, 504), 4u);
    EXPECT_FALSE(form->sbNotice->text().isEmpty());
}

TEST_F(RecordingWindowTest, MotionStartsAndEndsARecordingNamedForIt) {
    auto form = OpenWindow();
    form->detectmakevideo = true;
    form->motiondetectcb->click();
    EXPECT_EQ(form->recordbtn->text(), "Trigger");
    EXPECT_EQ(form->recordbtn->toolTip(), TForm1::RecordButtonHint(true));
    ASSERT_TRUE(WaitUntil([&] { return form->recording; }, 20000)) << "no motion";
    EXPECT_TRUE(form->detection_video);
    EXPECT_EQ(form->recordbtn->text(), "Trigger");  // neither bold nor blinking
    EXPECT_FALSE(form->recordbtn->font().bold());
    EXPECT_FALSE(form->flashtimer.isActive());
    // A press during a motion recording does nothing.
    form->recordbtn->click();
    EXPECT_TRUE(form->recording);
    // The scene stands still again after its two moving seconds. Its next motion comes
    // four seconds later and would start the next recording, which may be before this
    // one's finishing is told when the machine is slow: the end of motion is checked as it
    // happens, and the next motion records nothing.
    ASSERT_TRUE(WaitUntil([&] { return !form->recording; }, 20000));
    EXPECT_FALSE(form->detection_video);
    form->detectmakevideo = false;
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 20000));
    ASSERT_EQ(Videos().size(), 1u);
    EXPECT_EQ(Videos()[0], "output_motion_0000000.mjpeg");
    EXPECT_GE(CheckStream(videos / Videos()[0], 896, 504), 1u);
}

TEST_F(RecordingWindowTest, UncheckingMotionDetectStopsAnyRecording) {
    auto form = OpenWindow();
    form->motiondetectcb->click();
    form->recordbtn->click();  // motion video off: an ordinary recording
    ASSERT_TRUE(form->recording);
    EXPECT_EQ(form->recordbtn->text(), "Record");
    RecordFrames(*form, 3);
    form->recordbtn->click();  // a second press stops it
    EXPECT_FALSE(form->recording);
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    form->motiondetectcb->click();
    EXPECT_FALSE(form->recording);
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
}

TEST_F(RecordingWindowTest, ClosingTheWindowFinishesTheRecordingFirst) {
    auto form = OpenWindow();
    form->recordbtn->click();
    RecordFrames(*form, 8);
    form->close();
    // The close returns only when the recording is in the Videos folder.
    EXPECT_EQ(finished.count, 1);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mjpeg"});
    EXPECT_EQ(static_cast<long long>(CheckStream(videos / "output_0000000.mjpeg", 896, 504)),
              finished.report.written);
}

// A recording that never finished: two whole pictures and half of a third.
std::string WriteLeftover(const std::string& folder) {
    EnsurePrivateFolder(folder);
    std::vector<std::uint8_t> bytes;
    JpegEncoder encoder;
    for (int i = 0; i < 3; ++i) {
        const Bitmap picture = tl::testing::MarkedPicture(i, 64, 48);
        const auto encoded = encoder.Encode(picture.View(), 80);
        const std::vector<std::uint8_t> jpeg(encoded.begin(), encoded.end());
        bytes.insert(
            bytes.end(), jpeg.begin(),
            i < 2 ? jpeg.end() : jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    }
    StreamFile leftover = CreateStreamFile(folder);
    tl::testing::WriteBytes(leftover.path, bytes);
    leftover.fd.Reset();
    return leftover.path;
}

TEST_F(RecordingWindowTest, LeftoverStreamsAreRecoveredOnceTheWindowIsShown) {
    // One in the state folder, one where earlier versions kept the streams.
    const std::string state = StreamStateFolder();
    ASSERT_NE(state.find("/.local/state/tarnlight/recordings"), std::string::npos) << state;
    const std::string inState = WriteLeftover(state);
    const std::string inTemp = WriteLeftover(PrivateStreamFolder(QDir::tempPath().toStdString()));
    // And what a snapshot cut short by a crash left in Pictures.
    pictures.Touch("Camera Capture_00000000.png.tmp-999999999-0", "half a picture");

    auto form = std::make_unique<TForm1>();
    form->ImagesFolder = pictures.Path().string();
    form->VideosFolder = videos.Path().string();
    form->ffmpeg.clear();  // without ffmpeg the streams themselves go into Videos
    EXPECT_TRUE(std::filesystem::exists(inState)) << "nothing is moved while the window is made";
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return Videos().size() == 2 && form->BackgroundJobs() == 0; }));
    EXPECT_EQ(Videos(), (std::vector<std::string>{"output_0000000.mjpeg", "output_0000001.mjpeg"}));
    for (const std::string& name : Videos()) {
        EXPECT_EQ(CheckStream(videos / name, 64, 48), 2u);
    }
    EXPECT_FALSE(std::filesystem::exists(inState));
    EXPECT_FALSE(std::filesystem::exists(inTemp));
    EXPECT_FALSE(std::filesystem::exists(pictures / "Camera Capture_00000000.png.tmp-999999999-0"));
    EXPECT_TRUE(form->sbNotice->text().contains("Recovered 2 unfinished recordings"))
        << form->sbNotice->text().toStdString();
    // Streams of this run live in the state folder, made for this user only.
    EXPECT_EQ(form->StreamFolder, state);
    EXPECT_EQ(std::filesystem::status(state).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// A stand-in for ffmpeg: writes its arguments to a log, one a line, and does what the
// script's body says (by default: a small MP4 at the last argument, exit 0).
class StubFfmpeg {
  public:
    explicit StubFfmpeg(const std::string& body = "printf mp4 > \"$last\"") {
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args") +
                                   "'\nfor last; do :; done\n" + body + "\n";
        dir_.Touch("ffmpeg", script);
        std::filesystem::permissions(dir_ / "ffmpeg", std::filesystem::perms::owner_all);
    }
    std::string Path() const { return dir_ / "ffmpeg"; }
    // The value after `option` in the last run's arguments; empty when there was none.
    std::string Argument(const std::string& option) const {
        const auto bytes = tl::testing::ReadBytes(dir_ / "args");
        std::istringstream lines(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(lines, line);) {
            if (line == option && std::getline(lines, line)) {
                return line;
            }
        }
        return {};
    }

  private:
    tl::testing::TempDir dir_;
};

enum class Ending { CameraChange, Unplug, ResolutionChange };

class RecordingEndedByTheCamera : public RecordingWindowTest,
                                  public ::testing::WithParamInterface<Ending> {};

// After the camera went away or changed, its rate meter tells nothing of the recording:
// the MP4 must play as long as the recording lasted.
TEST_P(RecordingEndedByTheCamera, IsConvertedAtTheRateItWasRecordedAt) {
    StubFfmpeg stub;
    auto form = OpenWindow();
    form->ffmpeg = stub.Path();
    auto& driver = capture::SharedSimulatedDriver();
    std::string second;
    if (GetParam() == Ending::CameraChange) {
        capture::SimDeviceDescription another = capture::SimulatedV4l2::SimulatedCameraSpec();
        another.card = "Another Camera";
        second = driver.AddDevice(another, 7);
        form->USB->DeviceChanged({{"ACTION", "add"},
                                  {"SUBSYSTEM", "usb"},
                                  {"DEVTYPE", "usb_device"},
                                  {"DEVNAME", "/dev/bus/usb/001/007"}});
        ASSERT_EQ(form->camerascb->count(), 2);
        ASSERT_TRUE(WaitUntil([&] { return form->lastbmp.Width() > 0; }));
    }
    const auto start = std::chrono::steady_clock::now();
    form->recordbtn->click();
    ASSERT_TRUE(form->recording);
    RecordFrames(*form, 45);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    switch (GetParam()) {
        case Ending::CameraChange:
            form->camerascb->setCurrentIndex(form->camerascb->findText("Another Camera"));
            form->camerascbChange();
            break;
        case Ending::Unplug:
            driver.Unplug("/dev/video0");
            break;
        case Ending::ResolutionChange:
            form->resolutionscb->setCurrentIndex(form->resolutionscb->findText("640*480  (YUY2)"));
            form->resolutionscbChange();
            break;
    }
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    const int rate = std::stoi(stub.Argument("-framerate"));
    EXPECT_EQ(stub.Argument("-r"), std::to_string(rate));
    // The video plays as long as the recording took (the camera sends 30 a second; a
    // slow build may show fewer, and then records fewer).
    const double played = static_cast<double>(finished.report.written) / rate;
    EXPECT_NEAR(played, seconds, seconds * 0.2)
        << finished.report.written << " pictures at " << rate << " fps";
    EXPECT_LE(rate, 30);

    if (GetParam() == Ending::Unplug) {
        driver.AddDevice(capture::SimulatedV4l2::SimulatedCameraSpec(), 0);
    }
    if (!second.empty()) {
        driver.Unplug(second);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, RecordingEndedByTheCamera,
                         ::testing::Values(Ending::CameraChange, Ending::Unplug,
                                           Ending::ResolutionChange));

TEST_F(RecordingWindowTest, ARecordingWithoutPicturesLeavesNothingInTheVideosFolder) {
    auto form = OpenWindow();
    form->recordbtn->click();
    form->recordbtn->click();  // no frame in between
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Empty);
    EXPECT_TRUE(Videos().empty());
    EXPECT_FALSE(std::filesystem::exists(finished.report.path));
    EXPECT_EQ(form->sbNotice->text(), " Nothing was recorded");
}

// Moving a stream to another file system copies it, which may take minutes: the picture
// goes on meanwhile, and "Processing . . ." stays until the last recording is done.
TEST_F(RecordingWindowTest, FinishingRunsBesideTheLivePicture) {
    auto form = OpenWindow();
    std::mutex mutex;  // protects released
    std::condition_variable changed;
    int released = 0;
    std::atomic<int> entered{0};
    form->OnFinishingWork = [&] {
        ++entered;
        std::unique_lock lock(mutex);
        const int mine = entered.load();
        changed.wait(lock, [&] { return released >= mine; });
    };
    for (int i = 0; i < 2; ++i) {
        form->recordbtn->click();
        RecordFrames(*form, 3);
        form->recordbtn->click();
    }
    ASSERT_TRUE(WaitUntil([&] { return entered == 1; }));
    const long long shown = form->FramesShown();
    EXPECT_TRUE(WaitUntil([&] { return form->FramesShown() >= shown + 10; }))
        << "the picture stood still during the move";
    EXPECT_EQ(form->sbPanels[2]->text(), "Processing . . .");
    const auto release = [&] {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    };
    release();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(form->sbPanels[2]->text(), "Processing . . .") << "the second is still going";
    EXPECT_FALSE(form->RecordProcessingFinished);
    release();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
    EXPECT_EQ(form->sbPanels[2]->text(), "");
    EXPECT_TRUE(form->RecordProcessingFinished);
    EXPECT_EQ(Videos(), (std::vector<std::string>{"output_0000000.mjpeg", "output_0000001.mjpeg"}));
}

TEST_F(RecordingWindowTest, AnErrorFfmpegPrintsKeepsTheStreamAndShowsWhy) {
    // Exit 0 and an MP4, but an error on the way: the MP4 may lack pictures.
    StubFfmpeg stub("printf mp4 > \"$last\"\necho '[mjpeg @ 0x5] overread 8' >&2");
    auto form = OpenWindow();
    form->ffmpeg = stub.Path();
    form->recordbtn->click();
    RecordFrames(*form, 5);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::MovedStream);
    // The MP4 it made may lack pictures: it goes, and the stream stays.
    EXPECT_EQ(Videos(),
              (std::vector<std::string>{"output_0000000.ffmpeg.log", "output_0000000.mjpeg"}));
    EXPECT_EQ(stub.Argument("-loglevel"), "error");
    // Said in a box that does not wait (no nested event loop), with ffmpeg's words.
    QMessageBox* box = ShownMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "The video could not be converted");
    EXPECT_TRUE(box->informativeText().contains("overread 8"));
    EXPECT_TRUE(box->informativeText().contains("output_0000000.ffmpeg.log"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    box->close();
    EXPECT_FALSE(form->sbNotice->text().isEmpty());
    form->recordbtn->click();
    EXPECT_TRUE(form->sbNotice->text().startsWith("Recording at "))
        << "a new recording replaces the old news";
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
}

TEST_F(RecordingWindowTest, AMoveThatFailsSaysWhyAndKeepsTheStream) {
    auto form = OpenWindow();
    videos.Touch("file", "a file where the folder should be");
    form->VideosFolder = videos / "file/Videos";
    form->recordbtn->click();
    RecordFrames(*form, 3);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::MoveFailed);
    EXPECT_GE(CheckStream(finished.outcome.path, 896, 504), 2u) << "the stream stays";
    QMessageBox* box = ShownMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Could not move file into videos folder");
    EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(finished.outcome.path)));
    EXPECT_TRUE(box->informativeText().contains("Not a directory"))
        << box->informativeText().toStdString();
    box->close();
    std::filesystem::remove(finished.outcome.path);
}

// A stand-in for ffmpeg that reports progress ("-progress pipe:1") `blocks` times,
// `pause` seconds apart, then writes its MP4 and ends well.
std::string ProgressingFfmpeg(int blocks, const char* pause) {
    return std::string("i=1\nwhile [ $i -le ") + std::to_string(blocks) +
           " ]; do printf 'frame=%d\\nprogress=continue\\n' $i; i=$((i+1)); sleep " + pause +
           "; done\nprintf 'progress=end\\n'\nprintf mp4 > \"$last\"";
}

// A close waits for a conversion that advances, however long it takes within a logout's
// time; a fixed wait would end a long recording's conversion half way.
TEST_F(RecordingWindowTest, ClosingWaitsForAConversionThatAdvances) {
    // 8 s of conversion: the close, however late a busy machine starts it, still has
    // more than the 3 s of the stall limit to wait.
    StubFfmpeg stub(ProgressingFfmpeg(40, "0.2"));
    auto form = OpenWindow();
    form->ffmpeg = stub.Path();
    form->ffmpegStallTimeoutMs = 3000;  // far shorter than the conversion
    form->recordbtn->click();
    RecordFrames(*form, 5);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return !stub.Argument("-framerate").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    form->close();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(finished.count, 1);
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mp4"});
    EXPECT_FALSE(std::filesystem::exists(finished.report.path));
}

struct EndedCase {
    const char* what;
    const char* ffmpeg;  // the stand-in's body
    int stallMs;
    int closeMs;
};

class ConversionEndedByTheClose : public RecordingWindowTest,
                                  public ::testing::WithParamInterface<EndedCase> {};

// A conversion that reports no progress, or one still going when the close's time is up,
// is ended: no part of an MP4 goes into Videos, the stream stays in the private folder,
// and the next start converts it at the rate it was to be converted at.
TEST_P(ConversionEndedByTheClose, KeepsTheStreamAndTheNextStartConvertsIt) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    StubFfmpeg stub(GetParam().ffmpeg);
    std::vector<FrameRate> rates;
    auto form = OpenWindow();
    form->ffmpeg = stub.Path();
    form->ffmpegStallTimeoutMs = GetParam().stallMs;
    form->ffmpegCloseTimeoutMs = GetParam().closeMs;
    form->OnConversionRate = [&](FrameRate rate) { rates.push_back(rate); };
    form->recordbtn->click();
    RecordFrames(*form, 5);
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return !stub.Argument("-framerate").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    form->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_EQ(finished.count, 1);
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Kept);
    EXPECT_TRUE(Videos().empty());
    const std::string stream = finished.report.path;
    const std::size_t recorded = CheckStream(stream, 896, 504);
    EXPECT_GE(recorded, 4u);
    EXPECT_FALSE(std::filesystem::exists(PartialVideoPath(stream, videos.Path().string())));
    form.reset();

    auto next = OpenWindow([&](TForm1& f) {
        f.ffmpeg = TL_FFMPEG;
        f.outputframerate = 1;  // not what the stream is converted at: it keeps its rate
        f.OnConversionRate = [&](FrameRate rate) { rates.push_back(rate); };
    });
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }, 60000));
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::Converted);
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mp4"});
    EXPECT_EQ(ProbeFrames(videos / "output_0000000.mp4"), static_cast<long long>(recorded));
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[1], rates[0]);
    EXPECT_FALSE(std::filesystem::exists(stream));
    EXPECT_TRUE(next->sbNotice->text().contains("Recovered an unfinished recording"))
        << next->sbNotice->text().toStdString();
    std::filesystem::remove(stream);  // never left for another test's window
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ConversionEndedByTheClose,
    ::testing::Values(EndedCase{"NoProgress", "exec sleep 600", 500, 60000},
                      EndedCase{"TimeIsUp",
                                "i=1\nwhile :; do printf 'frame=%d\\n' $i; i=$((i+1)); "
                                "sleep 0.1; done",
                                60000, 1500}),
    [](const auto& test) { return std::string(test.param.what); });

// The real program in a home of its own, with motion recordings on: the simulated
// scene starts one by itself.
class RunningProgram {
  public:
    // Without an "FFMpegLocation" the program would take the ffmpeg on the PATH.
    explicit RunningProgram(const std::string& extraSettings = "FFMpegLocation=\n") {
        Settings(extraSettings);
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        // A process group of its own, as a program started from a terminal has: a signal
        // to the group reaches it and its children, never this test.
        program_.setChildProcessModifier([] { ::setpgid(0, 0); });
    }

    void Settings(const std::string& extraSettings) {
        home_.Touch(".config/KestrinSoftware/kxcamera/kxcamera.ini",
                    "[Settings]\nDetectMakeVideo=1\nOutputFrameSize=1\n" + extraSettings);
    }

    void Start(const QStringList& arguments) {
        const QString h = QString::fromStdString(home_.Path().string());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", h);
        env.insert("XDG_CONFIG_HOME", h + "/.config");
        env.insert("XDG_STATE_HOME", h + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", h + "/run");
        env.insert("TMPDIR", h);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::ForwardedChannels);
        program_.start(TARNLIGHT_BINARY, arguments);
        ASSERT_TRUE(program_.waitForStarted());
    }

    // A recording in the stream folder that holds some pictures already.
    bool RecordingWithPictures() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Streams(), ec)) {
            // A stream is created under a hidden name and renamed: the size of a name
            // gone meanwhile reads as an error (and as the largest size when unchecked).
            std::error_code sizeError;
            const std::uintmax_t size = e.file_size(sizeError);
            if (!sizeError && size > 20000) {
                return true;
            }
        }
        return false;
    }

    void Signal(int signal) { ::kill(static_cast<pid_t>(program_.processId()), signal); }
    // As Ctrl-C in a terminal sends it: to the whole foreground group.
    void SignalGroup(int signal) { ::kill(-static_cast<pid_t>(program_.processId()), signal); }
    bool Ended() {
        return WaitUntil([&] { return program_.state() == QProcess::NotRunning; }, 30000);
    }

    std::string Streams() const { return home_ / ".local/state/tarnlight/recordings"; }
    std::string Videos() const { return home_ / "Videos"; }
    // Every MP4 in Videos is one ffprobe reads.
    void ExpectPlayableVideos() const {
        for (const std::string& name : Names(Videos())) {
            if (name.ends_with(".mp4")) {
                EXPECT_GT(ProbeFrames(Videos() + "/" + name), 0) << name;
            }
        }
    }
    std::vector<std::string> Names(const std::string& folder, const std::string& extension) const {
        std::vector<std::string> names;
        for (const std::string& name : Names(folder)) {
            if (name.ends_with(extension)) {
                names.push_back(name);
            }
        }
        return names;
    }
    std::vector<std::string> Names(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    QProcess& Process() { return program_; }

  private:
    tl::testing::TempDir home_;
    QProcess program_;
};

// The program as a logout or shutdown ends it: SIGTERM during a recording closes the
// window the normal way, and the recording is in the Videos folder when it has ended.
TEST_F(RecordingWindowTest, SigtermDuringARecordingFinishesItBeforeTheProgramEnds) {
    RunningProgram program;
    program.Start({"--simulated-camera", "--measure-pipeline"});
    ASSERT_TRUE(WaitUntil([&] { return program.RecordingWithPictures(); }, 30000))
        << "no motion recording started";
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Ended());
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
    // The simulated camera's microphone: its sound lies beside the stream.
    const std::vector<std::string> names = program.Names(program.Videos());
    ASSERT_EQ(names, (std::vector<std::string>{"output_motion_0000000.mjpeg",
                                               "output_motion_0000000.wav"}));
    EXPECT_GE(CheckStream(program.Videos() + "/" + names[0], 896, 504), 1u);
    audio::WavInfo sound;
    EXPECT_TRUE(audio::ReadWavInfo(program.Videos() + "/" + names[1], sound));
    EXPECT_GT(sound.frames, 0);
    EXPECT_TRUE(program.Names(program.Streams()).empty()) << "nothing left for recovery";
}

// A logout sends SIGTERM and SIGHUP right after it: one close, which finishes the
// recording and its conversion.
TEST_F(RecordingWindowTest, ALogoutsTermAndHangUpAreOneClose) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    RunningProgram program(std::string("FFMpegLocation=") + TL_FFMPEG + "\nOutputBitrate=800\n");
    program.Start({"--simulated-camera", "--measure-pipeline"});
    ASSERT_TRUE(WaitUntil([&] { return program.RecordingWithPictures(); }, 30000))
        << "no motion recording started";
    program.Signal(SIGTERM);
    ::usleep(5000);
    program.Signal(SIGHUP);
    ASSERT_TRUE(program.Ended());
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_EQ(program.Names(program.Videos(), ".mp4"),
              std::vector<std::string>{"output_motion_0000000.mp4"});
    program.ExpectPlayableVideos();
    EXPECT_TRUE(program.Names(program.Streams()).empty()) << "nothing left for recovery";
}

// Ctrl-C in the terminal reaches the program's whole group; ffmpeg runs in a group of its
// own, so the close waits for it instead of ffmpeg stopping with half a video.
TEST_F(RecordingWindowTest, CtrlCToTheProgramsGroupLetsTheConversionFinish) {
    StubFfmpeg stub("trap 'touch \"$0.interrupted\"; exit 1' INT\n" + ProgressingFfmpeg(15, "0.2"));
    RunningProgram program("FFMpegLocation=" + stub.Path() + "\n");
    program.Start({"--simulated-camera", "--measure-pipeline"});
    // The motion recording ends with the motion; its conversion then runs.
    ASSERT_TRUE(WaitUntil([&] { return !stub.Argument("-framerate").empty(); }, 40000));
    program.SignalGroup(SIGINT);
    ASSERT_TRUE(program.Ended());
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(stub.Path() + ".interrupted"));
    const std::vector<std::string> names = program.Names(program.Videos());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "output_motion_0000000.mp4");
    for (const std::string& name : names) {
        EXPECT_TRUE(name.ends_with(".mp4")) << name;
    }
    EXPECT_TRUE(program.Names(program.Streams()).empty());
}

struct SecondSignalCase {
    const char* what;
    int second;
    int afterMs;  // after the first; -1: as soon as the close's conversion runs
};

class ASecondSignal : public RecordingWindowTest,
                      public ::testing::WithParamInterface<SecondSignalCase> {};

// The same signal again, or any signal when the close has had 2 s, ends the program at
// once (here while the close waits for an ffmpeg that hangs); the stream stays where it
// was and the next start converts it.
TEST_P(ASecondSignal, EndsAtOnceAndTheNextStartConvertsTheStream) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "no ffmpeg at " << TL_FFMPEG;
    }
    StubFfmpeg stub("exec sleep 600");
    RunningProgram program("FFMpegLocation=" + stub.Path() + "\n");
    program.Start({"--simulated-camera", "--measure-pipeline"});
    ASSERT_TRUE(WaitUntil([&] { return program.RecordingWithPictures(); }, 30000))
        << "no motion recording started";
    program.Signal(SIGTERM);
    const auto first = std::chrono::steady_clock::now();
    // The close finishes the recording: ffmpeg runs (and hangs) about a second later.
    ASSERT_TRUE(WaitUntil([&] { return !stub.Argument("-framerate").empty(); }, 30000));
    if (GetParam().afterMs >= 0) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                return std::chrono::steady_clock::now() - first >=
                       std::chrono::milliseconds(GetParam().afterMs);
            },
            30000));
    }
    ASSERT_EQ(program.Process().state(), QProcess::Running) << "the close still waits";
    program.Signal(GetParam().second);
    ASSERT_TRUE(program.Ended());
    EXPECT_EQ(program.Process().exitCode(), 128 + GetParam().second);
    EXPECT_TRUE(program.Names(program.Videos()).empty());
    const std::vector<std::string> left = program.Names(program.Streams(), ".mjpeg");
    ASSERT_EQ(left.size(), 1u);
    const std::size_t recorded = CheckStream(program.Streams() + "/" + left[0], 896, 504);
    EXPECT_GE(recorded, 1u);

    program.Settings(std::string("FFMpegLocation=") + TL_FFMPEG + "\nOutputBitrate=800\n");
    program.Start({"--simulated-camera"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return program.Names(program.Videos(), ".mp4") ==
                   std::vector<std::string>{"output_motion_0000000.mp4"};
        },
        60000));
    EXPECT_EQ(ProbeFrames(program.Videos() + "/output_motion_0000000.mp4"),
              static_cast<long long>(recorded));
    EXPECT_TRUE(program.Names(program.Streams()).empty());
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.Ended());
    EXPECT_EQ(program.Process().exitCode(), 0);
    program.ExpectPlayableVideos();
}

INSTANTIATE_TEST_SUITE_P(Signals, ASecondSignal,
                         ::testing::Values(SecondSignalCase{"SameAgain", SIGTERM, -1},
                                           SecondSignalCase{"AnotherAfterTwoSeconds", SIGHUP,
                                                            2500}),
                         [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace tl::camera
