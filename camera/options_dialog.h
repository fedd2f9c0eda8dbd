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

#include "audio/level_meter.h"
#include "audio/sound_source.h"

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
    // The entries for the server's sources (null: not known yet) and the one to select.
    using SoundChoices = std::function<std::vector<SoundEntry>(
        const std::vector<audio::SourceInfo>* sources, int& current)>;
    // Where the list comes from: the server is asked for its sources on a thread of its
    // own (a server that does not answer holds up nothing here), and again whenever it
    // says a source came or went; `choices` makes the entries. The meter listens to the
    // chosen source, opened the same way, while the dialog is shown.
    void SetSoundServer(std::shared_ptr<audio::SoundServer> server, SoundChoices choices);
    // Whether the user picked a microphone (the list's own changes do not count).
    bool MicrophoneChosen() const { return microphoneChosen_; }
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
    void okbtnClick();
    void browsebtnClick();
    void SpeedButton1Click();
    void ListMicrophones();
    void ShowMicrophones(const std::vector<audio::SourceInfo>* sources);
    void ListenToMicrophone();
    void StopListening();

    std::shared_ptr<audio::SoundServer> soundServer_;
    SoundChoices soundChoices_;
    int listings_ = 0;     // the latest listing asked for; older answers are stale
    bool listed_ = false;  // the list holds the server's sources
    int listenings_ = 0;   // the same for the meter's stream
    std::shared_ptr<audio::SoundStream> listening_;
    // The level the server's thread found since the meter last looked, in 1/1000 of full
    // scale; shared with that thread, which may outlive a stream being ended.
    std::shared_ptr<std::atomic<int>> level_ = std::make_shared<std::atomic<int>>(0);
    // Lives as long as the dialog: a source change reported on the server's thread finds
    // the dialog through it only while it exists.
    std::shared_ptr<Toptionsform*> self_ = std::make_shared<Toptionsform*>(this);
    QTimer meterTimer_;
    audio::LevelMeter meter_{0.1};
    bool microphoneChosen_ = false;
};

}  // namespace tl::camera
