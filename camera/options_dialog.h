#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace tl::audio {
class SoundServer;
class SoundStream;
}  // namespace tl::audio

namespace tl::camera {

// The modal Options dialog. The main window fills it from its fields, shows it and on OK
// takes the values back; the dialog itself stores nothing.
class Toptionsform : public QDialog {
    Q_OBJECT

  public:
    explicit Toptionsform(QWidget* owner = nullptr);

    QLineEdit* Edit1;
    QPushButton* browsebtn;
    QComboBox* framesizecombo;
    QComboBox* frameratecombo;
    QComboBox* bitratecombo;
    QCheckBox* detectsnapshotcb;
    QCheckBox* detectvideocb;
    QCheckBox* beepcb;
    QSlider* sensitivitytrack;
    QToolButton* SpeedButton1;
    QCheckBox* autoloadcb;
    QCheckBox* snapshotsoundcb;
    QCheckBox* smoothingcb;
    QSpinBox* snaptimerse;
    QCheckBox* recordsoundcb;
    QComboBox* microphonecombo;  // the sources; each entry's data is the source's name
    QProgressBar* micmeter;      // the chosen microphone's level, live
    struct SoundEntry {
        QString text;
        QString source;  // the server's name; empty: the desktop's default
    };
    // Where the list comes from: `choices` gives the entries and the one to select, and
    // is asked again whenever the server says a source came or went. The meter listens
    // to the chosen source while the dialog is shown.
    void SetSoundServer(std::shared_ptr<audio::SoundServer> server,
                        std::function<std::vector<SoundEntry>(int& current)> choices);
    // The entry selected when the list was first filled.
    int InitialMicrophone() const { return initialMicrophone_; }
    QPushButton* cameracontrolsbtn;
    // Opens the camera's own controls (the window sets it).
    std::function<void()> OnCameraControls;
    QPushButton* okbtn;
    QPushButton* cancelbtn;

    ~Toptionsform() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void browsebtnClick();
    void SpeedButton1Click();
    void FillMicrophones(bool first);
    void ListenToMicrophone();

    std::shared_ptr<audio::SoundServer> soundServer_;
    std::function<std::vector<SoundEntry>(int& current)> soundChoices_;
    std::unique_ptr<audio::SoundStream> listening_;
    // The level the server's thread found since the meter last looked, in 1/1000 of full
    // scale; shared with that thread, which may outlive a stream being ended.
    std::shared_ptr<std::atomic<int>> level_ = std::make_shared<std::atomic<int>>(0);
    // Lives as long as the dialog: a source change reported on the server's thread finds
    // the dialog through it only while it exists.
    std::shared_ptr<Toptionsform*> self_ = std::make_shared<Toptionsform*>(this);
    QTimer meterTimer_;
    int initialMicrophone_ = -1;
};

}  // namespace tl::camera
