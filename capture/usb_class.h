#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "capture/udev_event.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tl::capture {

// Notices plugged and removed devices through a udev monitor read on the thread that
// creates it (the GUI thread) and raises one event per change: OnUsbChange for a USB
// device, OnDevVolume for a volume. A machine without udev reports nothing.
class TUsbClass : public QObject {
    Q_OBJECT

  public:
    using TOnUsbChangeEvent =
        std::function<void(bool bInserted, const QString& ADevType, const QString& ADriverName,
                           const QString& AFriendlyName)>;
    using TOnDevVolumeEvent = std::function<void(bool bInserted, const QString& sDrive)>;

    explicit TUsbClass(QObject* parent = nullptr);
    ~TUsbClass() override;

    TOnUsbChangeEvent OnUsbChange() const { return FOnUsbChangeEvent; }
    void SetOnUsbChange(TOnUsbChangeEvent handler) { FOnUsbChangeEvent = std::move(handler); }
    TOnDevVolumeEvent OnDevVolume() const { return FOnDevVolumeEvent; }
    void SetOnDevVolume(TOnDevVolumeEvent handler) { FOnDevVolumeEvent = std::move(handler); }

    // A udev monitor is open and watched.
    bool Listening() const { return monitor_ != nullptr; }

    // Raises the event that one udev event stands for (what the monitor does with each
    // event it reads).
    void DeviceChanged(const UdevProperties& properties);

  private:
    void ReadMonitor();

    struct UdevDeleter {
        void operator()(udev* u) const;
    };
    struct MonitorDeleter {
        void operator()(udev_monitor* m) const;
    };

    TOnUsbChangeEvent FOnUsbChangeEvent;
    TOnDevVolumeEvent FOnDevVolumeEvent;
    std::unique_ptr<udev, UdevDeleter> udev_;
    std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
    QSocketNotifier* notifier_ = nullptr;  // child of this object
};

}  // namespace tl::capture
