// Recording through the real camera window: the simulated camera behind the real V4L2
// code, the real frame writer and, where it says so, the real ffmpeg.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>

#include "camera/main_window.h"
#include "camera/stream_file.h"
#include "camera/video_finishing.h"
#include "capture/capture_framework.h"
#include "common/jpeg_codec.h"
#include "stream_test_support.h"
#include "support/temp_dir.h"
#include "window_test_support.h"

namespace tl::camera {
namespace {

using window_test::SettingsFolder;
using window_test::WaitUntil;

struct Finished {
    int count = 0;
    FinishOutcome outcome;
    WriterReport report;
};

class RecordingWindowTest : public window_test::WindowTest {
  protected:
    std::unique_ptr<TForm1> OpenWindow() {
        return WindowTest::OpenWindow([this](TForm1& form) {
            form.outputframesize = 1;  // 896 x 504 keeps the pictures small
            form.OnRecordingFinished = [this](const FinishOutcome& o, const WriterReport& r) {
                ++finished.count;
                finished.outcome = o;
                finished.report = r;
            };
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

    Finished finished;
};

TEST_F(RecordingWindowTest, TheRecordButtonRecordsBlinksAndStopsIntoTheVideosFolder) {
    auto form = OpenWindow();
    const QFont idle = form->recordbtn->font();
    form->recordbtn->click();
    EXPECT_TRUE(form->recording);
    EXPECT_EQ(form->recordbtn->text(), "Stop");
    EXPECT_EQ(form->recordbtn->toolTip(), "Stop recording");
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
    EXPECT_EQ(form->recordbtn->toolTip(), "Record video");
    EXPECT_FALSE(form->recordbtn->font().bold());
    EXPECT_EQ(form->recordbtn->font().pixelSize(), idle.pixelSize());
    EXPECT_FALSE(form->flashtimer.isActive());
    EXPECT_EQ(form->sbPanels[2]->text(), "Processing . . .");
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(form->sbPanels[2]->text(), "");
    EXPECT_TRUE(form->RecordProcessingFinished);

    // No ffmpeg: the stream itself, under the first free number.
    EXPECT_EQ(Videos(), std::vector<std::string>{"output_0000000.mjpeg"});
    EXPECT_EQ(finished.outcome.kind, FinishOutcome::Kind::MovedStream);
    const std::size_t recorded = CheckStream(videos / "output_0000000.mjpeg", 896, 504);
    EXPECT_GE(recorded, 9u);
    EXPECT_EQ(static_cast<long long>(recorded), finished.report.written);
    EXPECT_EQ(finished.report.lost + finished.report.dropped, 0);
    // The next one counts on.
    form->recordbtn->click();
    form->recordbtn->click();
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 2; }));
    EXPECT_EQ(Videos(), (std::vector<std::string>{"output_0000000.mjpeg", "output_0000001.mjpeg"}));
}

TEST_F(RecordingWindowTest, FfmpegTurnsTheRecordingIntoAnMp4OfTheRecordedFrames) {
    if (!QFileInfo(TL_FFMPEG).isExecutable() || !QFileInfo(TL_FFPROBE).isExecutable()) {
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
    EXPECT_FALSE(std::filesystem::exists(finished.report.path)) << "the stream is removed";

    QProcess probe;
    probe.start(TL_FFPROBE, {"-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames,width,height", "-of",
                             "csv=p=0", QString::fromStdString(videos / "output_0000000.mp4")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QStringList fields = QString(probe.readAllStandardOutput()).trimmed().split(',');
    ASSERT_EQ(fields.size(), 3) << fields.join(',').toStdString();
    EXPECT_EQ(fields[0], "896");
    EXPECT_EQ(fields[1], "504");
    EXPECT_EQ(fields[2].toLongLong(), finished.report.written);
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
    EXPECT_EQ(form->recordbtn->toolTip(), "Trigger a motion detect recording");
    ASSERT_TRUE(WaitUntil([&] { return form->recording; }, 20000)) << "no motion";
    EXPECT_TRUE(form->detection_video);
    EXPECT_EQ(form->recordbtn->text(), "Trigger");  // neither bold nor blinking
    EXPECT_FALSE(form->recordbtn->font().bold());
    EXPECT_FALSE(form->flashtimer.isActive());
    // A press during a motion recording does nothing.
    form->recordbtn->click();
    EXPECT_TRUE(form->recording);
    // The scene stands still again after its two moving seconds.
    ASSERT_TRUE(WaitUntil([&] { return finished.count == 1; }, 20000));
    EXPECT_FALSE(form->detection_video);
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

TEST_F(RecordingWindowTest, ALeftoverStreamIsRecoveredAtTheNextStart) {
    // A recording that never finished: two whole pictures and half of a third.
    const std::string folder = PrivateStreamFolder(QDir::tempPath().toStdString());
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

    TForm1 form;
    const std::string recovered = form.VideosFolder + "/output_0000000.mjpeg";
    EXPECT_EQ(CheckStream(recovered, 64, 48), 2u);
    EXPECT_FALSE(std::filesystem::exists(leftover.path));
    EXPECT_FALSE(form.sbNotice->text().isEmpty());
    std::filesystem::remove(recovered);
}

}  // namespace
}  // namespace tl::camera
