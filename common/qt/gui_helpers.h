#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include "common/tick.h"

class QApplication;
class QPainter;
class QRect;
class QImage;
class QMessageBox;
class QWidget;

namespace tl {

// Returns after at least `milliseconds`, dispatching the GUI's pending events all the
// while (at least once, even for 0). Other handlers of the same window may run inside.
// The tick source is injectable so that a test can cross the 32-bit wrap-around. When
// `cancelled` is given and turns true, the wait returns at once (false); otherwise true.
bool WaitWithMessages(std::uint32_t milliseconds, const TickSource& ticks = TickCount,
                      const std::function<bool()>& cancelled = {});

// Starts `program` with `arguments` (no shell: each argument reaches the program as
// given) in `folder` (empty: the current one) and waits for it to end, dispatching
// GUI events every 50 ms. Returns an empty string, or the system's text for why the
// program could not be started. Output goes to this program's own output.
QString RunAndWait(const QString& program, const QStringList& arguments,
                   const QString& folder = {});

// Opens a folder in the desktop's file manager; "Cannot open folder" when that fails,
// with the folder and the reason (none set, missing, a file, no file manager) as detail.
void OpenFolder(QWidget* owner, const QString& folder);
// Why a folder cannot be shown before any file manager is asked: the folder's path and
// the reason on a second line, or empty when it is an existing folder.
QString FolderProblem(const QString& folder);

// The dark look of both programs: the Fusion style with a dark palette.
void ApplyDarkStyle(QApplication& app);

// The application's title: the caption of its message boxes. Kept apart from Qt's
// application display name, which Qt would append to every window title.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The project's version ("1.12"), the one `--version` prints.
QString ProgramVersion();

// The about box of both programs and of the help window: the program's name in bold and
// "v" with the project's version, one OK button; waits for it.
void ShowAboutBox(QWidget* owner, const QString& program);

// An information box with one OK button, captioned with the application's title; the
// detail, when given, goes below the message.
void ShowMessageBox(const QString& message, const QString& detail = {});

// A question box captioned "Verify" with Yes and No; true only for Yes.
bool AskYesNo(const QString& message, const QString& detail = {});

// The same box without waiting for it: shown and left to the user, owned by `owner` and
// freed when closed. For news that comes from the event loop (a recording finished in the
// background), where a modal box would run a nested loop inside whatever handler is on
// the stack.
QMessageBox* ShowMessageBoxLater(QWidget* owner, const QString& message,
                                 const QString& detail = {});

// "0" for zero; otherwise rounded to `decimals` places (halves to even) and written with
// the locale's thousands and decimal separators.
QString FormatThousands(double value, int decimals, const QLocale& locale = QLocale());

// Placement on the primary screen.
void CenterFormOnScreen(QWidget* form);
void KeepFormOnScreen(QWidget* form);
// A window whose place and size came from a settings file, made usable on the screens
// there are now (UsableWindowBounds in common/geometry.h): its restored ("normal") bounds
// are limited to the screen's available area and the window's minimum size, and centred
// on the primary screen unless its title bar lands on a screen. A maximised or minimised
// window keeps its state.
void KeepRestoredFormUsable(QWidget* form);

// Draws `picture` (width x height) as large as it fits into `rect`, proportions kept and
// centred; the bands beside it are left alone. Throws tl::Error with "DrawScaled: no
// canvas", "DrawScaled: width cannot be negative" or "DrawScaled: height cannot be
// negative"; a null picture draws nothing.
void DrawScaled(QPainter* canvas, const QRect& rect, const QImage* picture, int width, int height);

}  // namespace tl
