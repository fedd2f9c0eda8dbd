#include "camera/help_button.h"

#include <QApplication>
#include <QFont>

#include "camera/window_internals.h"
#include "common/paths.h"
#include "common/qt/folders.h"
#include "help/qt/kx_help_dialog.h"

namespace tl::camera {

help::TkxHelpDialog* MakeHelpComponent(QObject* owner) {
    auto* h = new help::TkxHelpDialog(owner);
    h->Title = "Help";
    h->SetFormLeft(930);
    h->SetFormTop(420);
    h->SetFormWidth(700);
    h->SetFormHeight(600);
    h->SetMaximized(false);
    // Screen centre: the window opens centred whatever FormLeft and FormTop say.
    h->Position = help::TPosition::poScreenCenter;
    QFont font("Calibri");
    font.setPixelSize(20);
    h->SetFont(font);
    h->FontSize = 12;
    h->ItalicHeading = true;
    h->LeftMargin = 0.3;
    h->RightMargin = 0.9;
    h->ShowModal = false;
    h->SetColor(QApplication::palette().color(QPalette::Window));
    h->SizeGrip = help::TSizeGrip::sgStatusBar;
    h->SetAllowCopy(true);
    h->DarkMode = false;
    h->ManualScale = false;
    h->ContentsHorzScrollbar = false;
    return h;
}

void TForm1::helpbtnClick() {
    // Loading the manual lets timers and frames through; the window stays alive for it.
    HandlerScope scope(this, false);
    kxHelpDialog1->SetHTMLFileName(
        QString::fromStdString(JoinPath(ProgramFolder(), "Tarnlight help.html")));
    kxHelpDialog1->Execute();
}

}  // namespace tl::camera
