#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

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
    QPushButton* cameracontrolsbtn;
    // Opens the camera's own controls (the window sets it).
    std::function<void()> OnCameraControls;
    QPushButton* okbtn;
    QPushButton* cancelbtn;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void browsebtnClick();
    void SpeedButton1Click();
};

}  // namespace tl::camera
