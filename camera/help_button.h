#pragma once

class QObject;

namespace tl::help {
class TkxHelpDialog;
}

namespace tl::camera {

// The camera window's help component with the settings of this program's help window.
help::TkxHelpDialog* MakeHelpComponent(QObject* owner);

}  // namespace tl::camera
