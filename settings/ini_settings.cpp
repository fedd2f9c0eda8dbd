/*
 * Gives a window typed access to a per-user INI file, and on top of that stores window bounds,
 * fonts and chosen Qt properties of a form's child objects. The typed reads and writes go through
 * OpenIniFile, which opens the file at first use and keeps that object from then on. Company name,
 * product name or an explicit path must therefore be set before the first read or write, as a
 * later change does not move the open file. Window and font calls are built on the typed calls,
 * while the control calls work on an IniFile directly, so they can also use another file.
 */
#include "settings/ini_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaProperty>
#include <QVariant>
#include <QWidget>

#include "common/paths.h"
#include "common/qt/folders.h"
#include "common/qt/gui_helpers.h"

namespace tl::settings {
namespace {

// Counted in code points and applied by readstring alone; writestring passes its text on at full
// length.
constexpr int kMaxStringChars = 2047;

std::string S(const QString& s) {
    return s.toStdString();
}

// readfloat and writefloat both use this, so text and parser agree within one locale: with a
// decimal comma 3.25 is stored as "3,25". A separator that is not a single ASCII character falls
// back to a point, because the INI format functions take one char.
char LocaleDecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode())
                                                         : '.';
}

// A window of fixed size has equal minimum and maximum sizes; its width and height are then
// neither stored nor read back.
bool IsSizeable(const QWidget* form) {
    return form->minimumSize() != form->maximumSize();
}

// Colours are stored as the classic 0x00BBGGRR integer.
int ColorToInt(const QColor& c) {
    // Red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023; readfont takes the three bytes
    // apart again.
    return c.red() | c.green() << 8 | c.blue() << 16;
}

}  // namespace

// No path is built and no disk is touched here, so the owner can still set names or a path.
TIniSettings::TIniSettings(QObject* owner)
    : QObject(owner), Fcompanyname("KestrinSoftware"), Fproductname("Product1") {}

TIniSettings::~TIniSettings() = default;

void TIniSettings::SetCompanyName(const QString& value) {
    Fcompanyname = value;
    BuildIniFileName();
}

void TIniSettings::SetProductName(const QString& value) {
    Fproductname = value;
    BuildIniFileName();
}

// With product name "Product1" the path ends in Product1/Product1.ini, below the company's folder.
QString TIniSettings::Location() const {
    return QString::fromStdString(
        JoinPath(JoinPath(JoinPath(AppDataFolder(), S(Fcompanyname)), S(Fproductname)),
                 S(Fproductname) + ".ini"));
}

// Replaces a path given through SetIniFileName too, so an explicit path has to be set after the
// names. An empty product name leaves the path as it was.
void TIniSettings::BuildIniFileName() {
    if (!Fproductname.isEmpty()) {
        Ffullinifilename = Location();
    }
}

QString TIniSettings::GetFullIniFilename() {
    if (Ffullinifilename.isEmpty()) {
        BuildIniFileName();
    }
    return Ffullinifilename;
}

// The path is fixed by the first call. Reading also comes through here, so even a first read
// creates the folder.
IniFile& TIniSettings::OpenIniFile() {
    if (inifile) {
        return *inifile;
    }
    // Location is called directly, not through BuildIniFileName, so there is a path to open even
    // when the product name is empty.
    if (Ffullinifilename.isEmpty()) {
        Ffullinifilename = Location();
    }
    // A folder that cannot be made is not reported here; the first write then fails
    // with the file's name.
    QDir().mkpath(QFileInfo(Ffullinifilename).absolutePath());
    inifile = std::make_unique<IniFile>(S(Ffullinifilename));
    return *inifile;
}

// The default stands in for a missing key only and is returned uncut; a key that is present but
// empty gives an empty string.
QString TIniSettings::readstring(const QString& key, const QString& def, const QString& section) {
    const auto value = OpenIniFile().Read(S(section), S(key));
    if (!value) {
        return def;
    }
    return QString::fromStdString(TruncateUtf8(*value, kMaxStringChars));
}

// The default serves twice: for a missing key, and for text that is no number in range.
int TIniSettings::readinteger(const QString& key, int def, const QString& section) {
    const auto value = OpenIniFile().Read(S(section), S(key));
    return value ? ParseIniInteger(*value, def) : def;
}

// Any number but 0 is true, so "-1" reads as true. A word such as "yes" does not parse as a number
// and gives the default.
bool TIniSettings::readbool(const QString& key, bool def, const QString& section) {
    return readinteger(key, def ? 1 : 0, section) != 0;
}

double TIniSettings::readfloat(const QString& key, double def, const QString& section) {
    const auto value = OpenIniFile().Read(S(section), S(key));
    if (!value) {
        return def;
    }
    return ParseIniFloat(*value, LocaleDecimalSeparator()).value_or(def);
}

void TIniSettings::writestring(const QString& key, const QString& value, const QString& section) {
    OpenIniFile().Write(S(section), S(key), S(value));
}

void TIniSettings::writeinteger(const QString& key, int value, const QString& section) {
    OpenIniFile().Write(S(section), S(key), std::to_string(value));
}

void TIniSettings::writebool(const QString& key, bool value, const QString& section) {
    OpenIniFile().Write(S(section), S(key), value ? "1" : "0");
}

void TIniSettings::writefloat(const QString& key, double value, const QString& section) {
    OpenIniFile().Write(S(section), S(key), FormatIniFloat(value, LocaleDecimalSeparator()));
}

bool TIniSettings::DeleteKey(const QString& key, const QString& section) {
    OpenIniFile().DeleteKey(S(section), S(key));
    return false;
}

QStringList TIniSettings::ReadSectionKeys(const QString& section) {
    QStringList keys;
    for (const std::string& key : OpenIniFile().KeyNames(S(section))) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

bool TIniSettings::EraseSection(const QString& section) {
    OpenIniFile().EraseSection(S(section));
    return false;
}

void TIniSettings::writewindowpos(QWidget* form, const QString& name) {
    const QString section = QStringLiteral("Settings");
    try {
        // Opening inside the try keeps an error from this step away from the caller as well.
        OpenIniFile();
        writebool(name + "Maximized", form->isMaximized(), section);
        // The restored ("normal") bounds, also while maximised or minimised. Qt knows
        // those only as client-area bounds, so the normal state is stored the same way;
        // readwindowpos gives them back to the client area.
        const bool normal = !(form->windowState() &
                              (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
        const QRect bounds = normal ? form->geometry() : form->normalGeometry();
        writeinteger(name + "Left", bounds.left(), section);
        writeinteger(name + "Top", bounds.top(), section);
        if (IsSizeable(form)) {
            writeinteger(name + "Width", bounds.width(), section);
            writeinteger(name + "Height", bounds.height(), section);
        }
    } catch (...) {
        // What was written stays; a window position is not worth an error at exit.
    }
}

void TIniSettings::readwindowpos(QWidget* form, const QString& name, bool oldmethod) {
    const QString section = QStringLiteral("Settings");
    OpenIniFile();
    // Kept for the catch below, which puts the window back here if placing it throws.
    const QPoint remembered = form->pos();
    try {
        const Qt::WindowStates state = form->windowState();
        if (oldmethod) {
            // In both branches -1 marks a missing value, and each missing one is filled from the
            // window by itself. With only Left=200 stored, a window at 100,100 moves to 200,100
            // and keeps its size.
            const int left = readinteger(name + "Left", -1, section);
            const int top = readinteger(name + "Top", -1, section);
            form->move(left != -1 ? left : form->x(), top != -1 ? top : form->y());
            if (IsSizeable(form)) {
                const int width = readinteger(name + "Width", -1, section);
                const int height = readinteger(name + "Height", -1, section);
                form->resize(width != -1 ? width : form->width(),
                             height != -1 ? height : form->height());
            }
        } else {
            // Client-area bounds, as writewindowpos stores them.
            const bool normal = !(state & (Qt::WindowMaximized | Qt::WindowMinimized));
            // These bounds fill the gaps. For a maximised or minimised window they must be the
            // normal ones, or the full-screen size would become the restored size.
            const QRect restored = normal ? form->geometry() : form->normalGeometry();
            int left = readinteger(name + "Left", -1, section);
            int top = readinteger(name + "Top", -1, section);
            int width = restored.width();
            int height = restored.height();
            if (left == -1) {
                left = restored.left();
            }
            if (top == -1) {
                top = restored.top();
            }
            if (IsSizeable(form)) {
                const int w = readinteger(name + "Width", -1, section);
                const int h = readinteger(name + "Height", -1, section);
                width = w != -1 ? w : width;
                height = h != -1 ? h : height;
            }
            // The placement sets the restored bounds and keeps the window's show state.
            if (!normal) {
                // The flags are taken off first so that setGeometry acts on the normal bounds; the
                // saved state is put back afterwards.
                form->setWindowState(state & ~(Qt::WindowMaximized | Qt::WindowMinimized));
            }
            form->setGeometry(left, top, width, height);
            if (!normal) {
                form->setWindowState(state);
            }
        }
        // The stored bounds may be damaged (a hand-edited file) or belong to a monitor
        // unplugged since: the window is kept where its title bar can be taken on a screen
        // there is now, else centred on the primary one, and it is no larger than the
        // screen nor smaller than its minimum.
        KeepRestoredFormUsable(form);
    } catch (...) {
        form->move(remembered);
    }
    // Comes after the placement, so the bounds just set are the ones the window returns to when it
    // is no longer maximised. The flag is only added: a stored 0 or a missing key leaves the state
    // alone.
    if (readbool(name + "Maximized", false, section)) {
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
    }
}

void TIniSettings::writefont(const QString& key, const FontSetting& font) {
    const QFont& f = font.font;
    // Bold and underlined gives 1 + 4 = 5.
    const int style = (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) |
                      (f.strikeOut() ? 8 : 0);
    writestring("FontName", f.family(), key);
    writeinteger("FontSize", f.pointSize(), key);
    writeinteger("FontColor", ColorToInt(font.color), key);
    writeinteger("FontCharSet", font.charSet, key);
    writeinteger("FontStyle", style, key);
}

FontSetting& TIniSettings::readfont(const QString& key, FontSetting& font) {
    QFont& f = font.font;
    // Serves as the default for FontStyle, so a missing key leaves the four attributes unchanged.
    const int oldStyle = (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) |
                         (f.strikeOut() ? 8 : 0);
    f.setFamily(readstring("FontName", f.family(), key));
    const int size = readinteger("FontSize", f.pointSize(), key);
    // Qt reports a point size of -1 for a font sized in pixels, and writefont stores that. Such a
    // value is skipped here, since setPointSize needs a positive one.
    if (size > 0) {
        f.setPointSize(size);
    }
    const int color = readinteger("FontColor", ColorToInt(font.color), key);
    if (color >= 0) {  // negative values name system colours: the current one stays
        // The reverse of ColorToInt: 33023 gives red 255, green 128, blue 0.
        font.color = QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    }
    // Keeps the low byte, so the result lies in 0 to 255; 257 becomes 1.
    font.charSet = readinteger("FontCharSet", font.charSet, key) & 0xFF;
    const int style = readinteger("FontStyle", oldStyle, key);
    f.setBold((style & 1) != 0);
    f.setItalic((style & 2) != 0);
    f.setUnderline((style & 4) != 0);
    f.setStrikeOut((style & 8) != 0);
    return font;
}

namespace {

// The form's named components in creation order, as the settings see them.
QList<QObject*> Components(QObject* form, const QStringList& ignore) {
    QList<QObject*> result;
    // The search goes through all levels below the form and finds objects that are not widgets
    // too. Nameless ones are left out because the name is part of the INI key.
    for (QObject* child : form->findChildren<QObject*>()) {
        if (!child->objectName().isEmpty() && !ignore.contains(child->objectName())) {
            result.push_back(child);
        }
    }
    return result;
}

}  // namespace

void TIniSettings::SaveControls(QObject* fromForm, const QStringList& controlProps,
                                const QStringList& ignoreControls, IniFile* toIniFile) {
    IniFile& file = toIniFile != nullptr ? *toIniFile : OpenIniFile();
    // The form's object name is the section, so it must be the same when saving and loading.
    const std::string section = S(fromForm->objectName());
    for (QObject* component : Components(fromForm, ignoreControls)) {
        for (const QString& prop : controlProps) {
            // Only properties declared in the object's class or its bases are found; dynamic ones
            // are passed over. One list can therefore serve controls of different kinds.
            if (component->metaObject()->indexOfProperty(prop.toUtf8().constData()) < 0) {
                continue;
            }
            const QVariant value = component->property(prop.toUtf8().constData());
            // Each value is a separate write to disk. If one throws, the loop ends and the values
            // before it stay in the file.
            file.Write(section, S(component->objectName() + "." + prop), S(value.toString()));
        }
    }
}

void TIniSettings::LoadControls(QObject* toForm, const QStringList& controlProps,
                                const QStringList& ignoreControls, IniFile* fromIniFile) {
    IniFile& file = fromIniFile != nullptr ? *fromIniFile : OpenIniFile();
    const std::string section = S(toForm->objectName());
    for (QObject* component : Components(toForm, ignoreControls)) {
        // Properties are set in the order of controlProps, so one that limits another belongs
        // before it: a spin box needs "maximum" before "value", or the value is clamped to the old
        // range.
        for (const QString& prop : controlProps) {
            const QByteArray propName = prop.toUtf8();
            const int index = component->metaObject()->indexOfProperty(propName.constData());
            if (index < 0) {
                continue;
            }
            const auto text = file.Read(section, S(component->objectName() + "." + prop));
            // A value type without a text form is saved as empty text, so an empty entry leaves
            // the property as it is.
            if (!text || text->empty()) {
                continue;
            }
            QVariant value(QString::fromStdString(*text));
            const QMetaProperty meta = component->metaObject()->property(index);
            // The stored text is turned into the property's own type, "true" into a bool for
            // instance. Text that does not convert, such as "abc" for an int, leaves the property
            // unchanged.
            if (value.convert(meta.metaType())) {
                component->setProperty(propName.constData(), value);
            }
        }
    }
}

void TIniSettings::SaveControlsToFile(const QString& fileName, QObject* fromForm,
                                      const QStringList& controlProps,
                                      const QStringList& ignoreControls) {
    // A separate object for this call; writes reach the disk at once, so nothing needs flushing
    // when it goes. The folder is not created here, unlike in OpenIniFile.
    IniFile file(S(fileName));
    SaveControls(fromForm, controlProps, ignoreControls, &file);
}

void TIniSettings::LoadControlsFromFile(const QString& fileName, QObject* toForm,
                                        const QStringList& controlProps,
                                        const QStringList& ignoreControls) {
    // A missing file reads as empty, so the controls then keep their current values.
    IniFile file(S(fileName));
    LoadControls(toForm, controlProps, ignoreControls, &file);
}

}  // namespace tl::settings
