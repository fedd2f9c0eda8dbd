#pragma once

#include <QDialog>
#include <functional>

class QGroupBox;
class QPushButton;
class QSlider;
class QSpinBox;

namespace tl::camera {

// The non-modal colour corrections window. The frame pipeline reads the eight settings
// and the three request flags on every frame; every change takes effect on the next
// frame. OK keeps the values; Cancel or closing returns to those the window had when it
// was activated.
class Tcolorcorrectionsform : public QDialog {
    Q_OBJECT

  public:
    explicit Tcolorcorrectionsform(QWidget* owner = nullptr);

    // What the dialog asks of the main window.
    std::function<void()> LoadColorSettings;
    std::function<void()> SaveColorSettings;
    std::function<void()> MotionDetectorNeedsInit;

    int brightnessSetting = 0;
    int contrastSetting = 0;
    int redSetting = 128;
    int greenSetting = 128;
    int blueSetting = 128;
    int huesetting = 0;
    int satsetting = 0;
    int lumsetting = 0;
    bool dobrightcont = false;
    bool dorgb = false;
    bool dohsl = false;

    QSpinBox *brightspin, *contspin, *redspin, *greenspin, *bluespin, *huespin, *satspin, *lumspin;
    QSlider *brighttrack, *conttrack, *redtrack, *greentrack, *bluetrack, *huetrack, *sattrack,
        *lumtrack;
    QPushButton *okbtn, *cancelbtn, *defaultsbtn, *savebtn, *loadbtn;

    void brighttrackChange(QObject* sender);
    void redtrackChange(QObject* sender);
    void huetrackChange(QObject* sender);

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

  private:
    void FormCreate();
    void FormActivate();
    void Restore();
    void okbtnClick();
    void cancelbtnClick();
    void defaultsbtnClick();
    void savebtnClick();
    void loadbtnClick();

    int savbrightness = 0, savcontrast = 0, savred = 128, savgreen = 128, savblue = 128, savhue = 0,
        savsat = 0, savlum = 0;
    bool okclicked = false;
};

}  // namespace tl::camera
