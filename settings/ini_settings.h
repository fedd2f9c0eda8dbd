#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "settings/ini_file.h"

class QWidget;

namespace tl::settings {

// A font as the settings file stores it: face, size in points, colour, character set
// and style bits (bold 1, italic 2, underline 4, strike-out 8).
struct FontSetting {
    QFont font;
    QColor color = Qt::black;
    int charSet = 1;  // "default character set"
};

// The settings component a window owns: where its INI file lies (from CompanyName and
// ProductName under the per-user configuration folder) and typed access to it.
// Writes throw tl::Error "Unable to write to <file>"; reads never fail and give the
// default for anything missing or unparsable.
class TIniSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CompanyName READ CompanyName WRITE SetCompanyName)
    Q_PROPERTY(QString ProductName READ ProductName WRITE SetProductName)

  public:
    explicit TIniSettings(QObject* owner = nullptr);
    ~TIniSettings() override;

    QString CompanyName() const { return Fcompanyname; }
    void SetCompanyName(const QString& value);
    QString ProductName() const { return Fproductname; }
    void SetProductName(const QString& value);
    QString IniFileName() { return GetFullIniFilename(); }
    void SetIniFileName(const QString& value) { Ffullinifilename = value; }
    QString GetFullIniFilename();

    QString readstring(const QString& key, const QString& def, const QString& section);
    int readinteger(const QString& key, int def, const QString& section);
    bool readbool(const QString& key, bool def, const QString& section);
    double readfloat(const QString& key, double def, const QString& section);
    void writestring(const QString& key, const QString& value, const QString& section);
    void writeinteger(const QString& key, int value, const QString& section);
    void writebool(const QString& key, bool value, const QString& section);
    void writefloat(const QString& key, double value, const QString& section);
    bool DeleteKey(const QString& key, const QString& section);
    bool EraseSection(const QString& section);
    // The keys of a section in the file's order; none when it is missing.
    QStringList ReadSectionKeys(const QString& section);

    // Restored bounds and maximised state in the section "Settings", keys name + "Left",
    // "Top", "Width", "Height" (sizeable windows only) and "Maximized".
    void writewindowpos(QWidget* form, const QString& name);
    void readwindowpos(QWidget* form, const QString& name, bool oldmethod);

    // The key names the section; inside it FontName, FontSize, FontColor, FontCharSet
    // and FontStyle.
    void writefont(const QString& key, const FontSetting& font);
    FontSetting& readfont(const QString& key, FontSetting& font);

    // Every named child object of the form (in creation order) not in ignoreControls,
    // and each of its Qt properties named in controlProps, under "<object>.<property>"
    // in the section named after the form. Null file: this component's own file.
    void SaveControls(QObject* fromForm, const QStringList& controlProps,
                      const QStringList& ignoreControls, IniFile* toIniFile = nullptr);
    void LoadControls(QObject* toForm, const QStringList& controlProps,
                      const QStringList& ignoreControls, IniFile* fromIniFile = nullptr);
    void SaveControlsToFile(const QString& fileName, QObject* fromForm,
                            const QStringList& controlProps, const QStringList& ignoreControls);
    void LoadControlsFromFile(const QString& fileName, QObject* toForm,
                              const QStringList& controlProps, const QStringList& ignoreControls);

  private:
    void BuildIniFileName();
    QString Location() const;
    IniFile& OpenIniFile();

    std::unique_ptr<IniFile> inifile;
    QString Fcompanyname;
    QString Fproductname;
    QString Ffullinifilename;
};

}  // namespace tl::settings
