/*
 * Finds the program's own files and the user's folders, with Qt doing the lookups and std::string
 * at the interface. SetProgramFolder derives the program folder from the executable's path and
 * stores it in one static string, which ProgramFolder hands out by reference; until then it is
 * empty. The user and configuration folders are looked up anew at each call and pass through
 * Limited, which the temporary folder does not.
 */
#include "common/qt/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tl {
namespace {

// Built on first use, so it does not depend on the order in which static objects are initialised.
std::string& ProgramFolderStorage() {
    static std::string folder;
    return folder;
}

// Files of which any one marks a folder as holding the program's data.
constexpr const char* kDataFiles[] = {"snapshot2.wav", "Tarnlight help.html"};

QString WithSeparator(const QString& dir) {
    return dir.endsWith('/') ? dir : dir + '/';
}

std::string Limited(const QString& path) {
    QString p = QDir::cleanPath(path);
    // The limit counts UTF-16 units, so the UTF-8 result can be longer than 260 bytes.
    if (p.size() > 260) {
        p.truncate(260);
    }
    return p.toStdString();
}

}  // namespace

const std::string& ProgramFolder() {
    return ProgramFolderStorage();
}

std::string ProgramFolderFor(const std::string& executableFolder) {
    const QDir beside(QString::fromStdString(executableFolder));
    for (const char* name : kDataFiles) {
        if (QFileInfo::exists(beside.filePath(QString::fromLatin1(name)))) {
            return WithSeparator(beside.absolutePath()).toStdString();
        }
    }
    // absoluteFilePath keeps the "..", which cleanPath then resolves as text: /usr/bin gives
    // /usr/share/tarnlight.
    const QString installed = QDir::cleanPath(beside.absoluteFilePath("../share/tarnlight"));
    if (QFileInfo(installed).isDir()) {
        return WithSeparator(installed).toStdString();
    }
    return WithSeparator(beside.absolutePath()).toStdString();
}

void SetProgramFolder(const std::string& executablePath) {
    // A relative path is resolved against the current directory, so that must not have changed
    // since start-up.
    const QString dir = QFileInfo(QString::fromStdString(executablePath)).absolutePath();
    ProgramFolderStorage() = ProgramFolderFor(dir.toStdString());
}

std::string UserFolder(UserFolderKind kind) {
    QStandardPaths::StandardLocation location = QStandardPaths::HomeLocation;
    switch (kind) {
        case UserFolderKind::Pictures:
            location = QStandardPaths::PicturesLocation;
            break;
        case UserFolderKind::Videos:
            location = QStandardPaths::MoviesLocation;
            break;
        case UserFolderKind::Documents:
            location = QStandardPaths::DocumentsLocation;
            break;
        case UserFolderKind::Music:
            location = QStandardPaths::MusicLocation;
            break;
        case UserFolderKind::Desktop:
            location = QStandardPaths::DesktopLocation;
            break;
        case UserFolderKind::Home:
            location = QStandardPaths::HomeLocation;
            break;
    }
    const QString path = QStandardPaths::writableLocation(location);
    return path.isEmpty() ? std::string() : Limited(path);
}

std::string UserPicturesFolder() {
    return UserFolder(UserFolderKind::Pictures);
}

std::string UserVideosFolder() {
    return UserFolder(UserFolderKind::Videos);
}

std::string AppDataFolder() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return path.isEmpty() ? std::string() : Limited(path);
}

std::string TempFolder() {
    const QString path = QDir::tempPath();
    if (path.isEmpty()) {
        return {};
    }
    return (path.endsWith('/') ? path : path + '/').toStdString();
}

bool CreateFolders(const std::string& folder) {
    // mkpath also succeeds when the folder already exists; an empty name is refused before it is
    // called.
    return !folder.empty() && QDir().mkpath(QString::fromStdString(folder));
}

}  // namespace tl
