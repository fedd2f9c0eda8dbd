/*
 * Checks TIniSettings through real INI files: where the file lies, typed reads and writes,
 * hand-edited text, deletion, refused writes, window placement, fonts and control properties. The
 * fixture derives a company name from the running test's name and removes that folder before and
 * after, so the tests share no keys. Make() gives a settings object on that folder, and a second
 * one made after the first is gone stands for a restart of the program. Reads take the key, a
 * default and the section; the defaults mostly differ from the stored value, so that a fallback
 * shows up as a failure.
 */
#include "settings/ini_settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QWidget>

#include "common/error.h"
#include "common/files.h"
#include "common/qt/folders.h"
#include "support/temp_dir.h"

namespace tl::settings {
namespace {

// Each test gets its own company folder under the (test-mode) configuration folder.
class IniSettingsTest : public ::testing::Test {
  protected:
    // The folder is removed here as well as in TearDown, because a run that crashed never reached
    // TearDown and its leftover keys would upset the tests that expect defaults.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // For the test HandEditedValues this gives "TarnlightTest_HandEditedValues".
        company = QString("TarnlightTest_%1").arg(info->name());
        base = QString::fromStdString(AppDataFolder()) + "/" + company;
        QDir(base).removeRecursively();
    }
    void TearDown() override { QDir(base).removeRecursively(); }

    // Creates no file by itself. Calls within one test lead to the same path, base +
    // "/kxcamera/kxcamera.ini", so a later object reads what an earlier one wrote.
    std::unique_ptr<TIniSettings> Make() {
        auto s = std::make_unique<TIniSettings>();
        s->SetCompanyName(company);
        s->SetProductName("kxcamera");
        return s;
    }

    QString company;
    QString base;
};

TEST_F(IniSettingsTest, LocationComesFromCompanyAndProduct) {
    TIniSettings fresh;
    EXPECT_EQ(fresh.CompanyName(), "KestrinSoftware");
    EXPECT_EQ(fresh.ProductName(), "Product1");
    auto s = Make();
    EXPECT_EQ(s->IniFileName(), base + "/kxcamera/kxcamera.ini");
    s->SetProductName("");
    EXPECT_EQ(s->IniFileName(), base + "/kxcamera/kxcamera.ini");  // empty name changes nothing
    // An explicit path is taken as it stands and replaces the one derived from company and
    // product.
    s->SetIniFileName("/tmp/elsewhere.ini");
    EXPECT_EQ(s->IniFileName(), "/tmp/elsewhere.ini");
}

// Reading must not create anything: with no file, the caller's defaults come back, and the folders
// and the file appear with the first write.
TEST_F(IniSettingsTest, FreshProfileReadsDefaultsAndFirstWriteCreatesTheFile) {
    auto s = Make();
    EXPECT_EQ(s->readstring("Camera", "none", "Settings"), "none");
    EXPECT_EQ(s->readinteger("Zoom", 10, "Settings"), 10);
    EXPECT_FALSE(QFileInfo::exists(s->IniFileName()));
    s->writebool("Mirror", true, "Settings");
    EXPECT_TRUE(QFileInfo::exists(base + "/kxcamera/kxcamera.ini"));
}

// The inner scope destroys the writing object first, so the second one has to find the values in
// the file.
TEST_F(IniSettingsTest, TypedValuesRoundTripAcrossARestart) {
    {
        auto s = Make();
        s->writestring("Camera", QString::fromUtf8("Kamera \xC3\xBC #2"), "Settings");
        s->writeinteger("Zoom", -42, "Settings");
        s->writebool("Mirror", true, "Settings");
        s->writebool("Gray", false, "Settings");
        s->writefloat("Gamma", 1.25, "Settings");
    }
    auto s = Make();
    // Key and section match in any letter case. The value holds a non-ASCII letter and a '#',
    // which must be neither garbled nor taken for the start of a comment.
    EXPECT_EQ(s->readstring("camera", "", "SETTINGS"), QString::fromUtf8("Kamera \xC3\xBC #2"));
    EXPECT_EQ(s->readinteger("Zoom", 0, "Settings"), -42);
    EXPECT_TRUE(s->readbool("Mirror", false, "Settings"));
    EXPECT_FALSE(s->readbool("Gray", true, "Settings"));
    EXPECT_DOUBLE_EQ(s->readfloat("Gamma", 0, "Settings"), 1.25);
    // The raw bytes pin the stored form of a boolean, 1 or 0, which reading it back could not tell
    // apart from another spelling.
    const std::string text = ReadFileBytes(s->IniFileName().toStdString());
    EXPECT_NE(text.find("Mirror=1\n"), std::string::npos);
    EXPECT_NE(text.find("Gray=0\n"), std::string::npos);
}

// Rules for text typed by hand: a non-zero number such as 2 is true, a 0x prefix means hexadecimal
// (0x10 is 16), and a value that does not parse gives the caller's default. A string is cut to
// 2047 characters, so the 3000 written here come back shortened.
TEST_F(IniSettingsTest, HandEditedValues) {
    auto s = Make();
    const std::string path = s->IniFileName().toStdString();
    // Nothing has been written through the settings object yet, so its folder does not exist and
    // has to be made here.
    QDir().mkpath(base + "/kxcamera");
    const std::string text =
        "[Settings]\nA=2\nB=0x10\nC=junk\nF=oops\nL=" + std::string(3000, 'x') + "\n";
    WriteFileAtomically(path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(s->readbool("A", false, "Settings"));
    EXPECT_EQ(s->readinteger("B", 0, "Settings"), 16);
    EXPECT_EQ(s->readinteger("C", 7, "Settings"), 7);
    EXPECT_TRUE(s->readbool("C", true, "Settings"));
    EXPECT_DOUBLE_EQ(s->readfloat("F", 2.5, "Settings"), 2.5);
    EXPECT_EQ(s->readstring("L", "", "Settings").size(), 2047);
}

// Both calls return false although they remove the key or section, so the result cannot be used as
// a sign of success; the reads falling back to -1 prove the removal.
TEST_F(IniSettingsTest, DeleteAndEraseReportFalseAndRemove) {
    auto s = Make();
    s->writeinteger("A", 1, "One");
    s->writeinteger("B", 2, "Two");
    EXPECT_FALSE(s->DeleteKey("A", "One"));
    EXPECT_FALSE(s->EraseSection("Two"));
    EXPECT_EQ(s->readinteger("A", -1, "One"), -1);
    EXPECT_EQ(s->readinteger("B", -1, "Two"), -1);
}

TEST_F(IniSettingsTest, RefusedWriteRaisesUnableToWrite) {
    testing::TempDir dir;
    // A plain file stands where a folder would be needed, so the path cannot be created even by
    // root, whom a mere lack of permission would not stop.
    dir.Touch("blocker");
    auto s = Make();
    s->SetIniFileName(QString::fromStdString(dir / "blocker/sub/x.ini"));
    try {
        s->writeinteger("A", 1, "Settings");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir / "blocker/sub/x.ini");
    }
    // The answer is 1 and not the default 5: the object keeps the value although the file could
    // not take it.
    EXPECT_EQ(s->readinteger("A", 5, "Settings"), 1);  // reads still answer
}

// The given name is put before Left, Top, Width, Height and Maximized, so "Main" yields MainLeft
// and so on, all in the section "Settings".
TEST_F(IniSettingsTest, WindowPositionKeysAndRules) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    auto s = Make();
    QWidget form;
    form.setGeometry(50, 40, 300, 200);
    s->writewindowpos(&form, "Main");
    EXPECT_EQ(s->readinteger("MainLeft", -9, "Settings"), form.x());
    EXPECT_EQ(s->readinteger("MainTop", -9, "Settings"), form.y());
    EXPECT_EQ(s->readinteger("MainWidth", -9, "Settings"), 300);
    EXPECT_EQ(s->readinteger("MainHeight", -9, "Settings"), 200);
    EXPECT_FALSE(s->readbool("MainMaximized", true, "Settings"));

    // A monitor that is gone, far left or far right: the title bar is on no screen, so
    // the window comes back centred on the primary screen, at its stored size.
    const QPoint centred((screen.width() - 400) / 2, (screen.height() - 250) / 2);
    // With a width of 400 the window would reach from -2000 to -1600, wholly off the screen.
    s->writeinteger("Left", -2000, "Settings");
    s->writeinteger("Top", 10, "Settings");
    s->writeinteger("Width", 400, "Settings");
    s->writeinteger("Height", 250, "Settings");
    QWidget other;
    s->readwindowpos(&other, "", false);
    EXPECT_EQ(other.pos(), centred);
    EXPECT_EQ(other.size(), QSize(400, 250));
    s->writeinteger("Left", 5000, "Settings");
    s->readwindowpos(&other, "", false);
    EXPECT_EQ(other.pos(), centred);
    // A title bar still on the screen keeps its place, moved in far enough for the whole
    // window to be on it.
    s->writeinteger("Left", screen.width() - 100, "Settings");
    // On a screen 1920 wide the stored left is 1820 and the right edge would lie at 2220, so the
    // window comes back at 1520.
    s->readwindowpos(&other, "", false);
    EXPECT_EQ(other.pos(), QPoint(screen.width() - 400, 10));

    // -1 means "keep the current left and top".
    s->writeinteger("Left", -1, "Settings");
    s->writeinteger("Top", -1, "Settings");
    // A place unlike any stored above, so that staying there can be told from being moved.
    other.move(33, 44);
    s->readwindowpos(&other, "", false);
    EXPECT_EQ(other.pos(), QPoint(33, 44));
    s->readwindowpos(&other, "", true);  // the old method applies the same keys
    EXPECT_EQ(other.pos(), QPoint(33, 44));
}

// A window that cannot be resized gets no Width or Height key, which the default -1 reveals, while
// its position is still stored.
TEST_F(IniSettingsTest, FixedSizeFormStoresNoSize) {
    auto s = Make();
    QDialog fixed;
    fixed.setFixedSize(320, 240);
    s->writewindowpos(&fixed, "");
    EXPECT_EQ(s->readinteger("Width", -1, "Settings"), -1);
    EXPECT_EQ(s->readinteger("Height", -1, "Settings"), -1);
    EXPECT_NE(s->readinteger("Left", -1, "Settings"), -1);
}

// A window reopens where it was, normal or maximised, and a maximised one comes back
// maximised with its restored bounds.
TEST_F(IniSettingsTest, PlacementComesBackWhereItWasInEveryState) {
    // Top-level windows here have a frame around the client area, so a position stored
    // as one and restored as the other shows up as a shift.
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "normal");
        // Both passes use the same file, since the company name depends on the test alone; the
        // second replaces the keys of the first.
        auto s = Make();
        QRect was;
        {
            QWidget form;
            form.setGeometry(60, 70, 320, 260);
            form.show();
            // Showing and maximising take effect through events, which have to be processed before
            // the geometry or state is read.
            QCoreApplication::processEvents();
            // Taken before maximising, because these are the bounds that must come back.
            was = form.geometry();
            if (maximised) {
                form.showMaximized();
                QCoreApplication::processEvents();
            }
            s->writewindowpos(&form, "");
        }
        // A maximised window keeps its restored bounds beside the flag.
        EXPECT_EQ(s->readbool("Maximized", !maximised, "Settings"), maximised);
        EXPECT_EQ(s->readinteger("Width", -1, "Settings"), 320);
        EXPECT_EQ(s->readinteger("Height", -1, "Settings"), 260);
        QWidget again;
        s->readwindowpos(&again, "", false);
        again.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(again.isMaximized(), maximised);
        // Until it is back to normal, a maximised window reports the maximised geometry and not
        // the restored one.
        if (maximised) {
            again.showNormal();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(again.geometry(), was);
    }
}

// The path is refused as in RefusedWriteRaisesUnableToWrite, where writeinteger throws;
// writewindowpos must keep that error to itself.
TEST_F(IniSettingsTest, StoringThePlacementSwallowsEveryFailure) {
    testing::TempDir dir;
    dir.Touch("blocker");
    auto s = Make();
    s->SetIniFileName(QString::fromStdString(dir / "blocker/sub/x.ini"));
    QWidget form;
    EXPECT_NO_THROW(s->writewindowpos(&form, ""));
}

TEST_F(IniSettingsTest, FontsUseTheKeyAsSection) {
    auto s = Make();
    FontSetting font;
    font.font = QFont("DejaVu Sans", 13);
    font.font.setBold(true);
    font.font.setUnderline(true);
    font.color = QColor(0x11, 0x22, 0x33);
    font.charSet = 238;
    s->writefont("HelpFont", font);
    // The style is a set of bits: bold is 1 and underline 4, so 5 is stored here.
    EXPECT_EQ(s->readinteger("FontStyle", -1, "HelpFont"), 1 | 4);
    // The colour is stored with blue in the high byte and red in the low one, so red 0x11, green
    // 0x22, blue 0x33 becomes 0x332211.
    EXPECT_EQ(s->readinteger("FontColor", -1, "HelpFont"), 0x332211);
    EXPECT_EQ(s->readstring("FontName", "", "HelpFont"), "DejaVu Sans");

    FontSetting back;
    // The caller's object is filled in place and returned by reference, not copied.
    FontSetting& same = s->readfont("HelpFont", back);
    EXPECT_EQ(&same, &back);
    EXPECT_EQ(back.font.family(), "DejaVu Sans");
    EXPECT_EQ(back.font.pointSize(), 13);
    EXPECT_TRUE(back.font.bold());
    EXPECT_FALSE(back.font.italic());
    EXPECT_TRUE(back.font.underline());
    EXPECT_EQ(back.color, QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(back.charSet, 238);

    FontSetting untouched;
    untouched.font = QFont("Serif", 9);
    s->readfont("NoSuchFont", untouched);  // missing keys keep the current values
    EXPECT_EQ(untouched.font.pointSize(), 9);
}

// Each property is stored under "<object name>.<property>" in a section named after the form, and
// a property that a control lacks is passed over without an error.
TEST_F(IniSettingsTest, ControlsSaveAndLoadTheirProperties) {
    QWidget form;
    form.setObjectName("Toptionsform");
    auto* check = new QCheckBox(&form);
    check->setObjectName("beepcb");
    auto* slider = new QSlider(&form);
    slider->setObjectName("sensitivitytrack");
    // Without this range the slider would stop at its default maximum of 99 and could not hold
    // 200.
    slider->setRange(0, 255);
    auto* ignored = new QSlider(&form);
    ignored->setObjectName("zoomtrack");
    check->setChecked(true);
    slider->setValue(200);
    ignored->setValue(7);

    auto s = Make();
    s->SaveControls(&form, {"checked", "value", "noSuchProperty"}, {"zoomtrack"});
    EXPECT_EQ(s->readstring("beepcb.checked", "", "Toptionsform"), "true");
    EXPECT_EQ(s->readstring("sensitivitytrack.value", "", "Toptionsform"), "200");
    EXPECT_EQ(s->readstring("zoomtrack.value", "missing", "Toptionsform"), "missing");

    check->setChecked(false);
    slider->setValue(3);
    ignored->setValue(9);
    // The excluded slider now has a key in the file, so only the exclusion list keeps the load
    // from setting it to 50.
    s->writestring("zoomtrack.value", "50", "Toptionsform");
    s->LoadControls(&form, {"checked", "value"}, {"zoomtrack"});
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(slider->value(), 200);
    EXPECT_EQ(ignored->value(), 9);

    // An empty value leaves the property alone; a separate file works the same way.
    s->writestring("sensitivitytrack.value", "", "Toptionsform");
    slider->setValue(4);
    s->LoadControls(&form, {"value"}, {});
    EXPECT_EQ(slider->value(), 4);
    testing::TempDir dir;
    const QString file = QString::fromStdString(dir / "controls.ini");
    s->SaveControlsToFile(file, &form, {"value"}, {});
    slider->setValue(100);
    // The 4 can come only from the separate file, as the main one holds no such value for the
    // slider.
    s->LoadControlsFromFile(file, &form, {"value"}, {});
    EXPECT_EQ(slider->value(), 4);
}

}  // namespace
}  // namespace tl::settings
