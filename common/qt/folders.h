#pragma once

#include <string>

namespace tl {

// The folder of the program's own files (the snapshot sound, the help file), ending in
// "/"; set once at start-up by SetProgramFolder (from the executable's path) and
// read-only afterwards. See ProgramFolderFor.
const std::string& ProgramFolder();
void SetProgramFolder(const std::string& executablePath);

// The program folder of an executable in `executableFolder`: that folder itself when the
// program's data lies beside the executable (a build tree, or an unpacked copy), else
// ../share/tarnlight relative to it when that folder exists (an installed program in
// bin/), else the executable's folder. The result ends in "/".
std::string ProgramFolderFor(const std::string& executableFolder);

enum class UserFolderKind { Pictures, Videos, Documents, Music, Desktop, Home };

// The user's folders as the desktop reports them (XDG user dirs), without a trailing
// separator; empty when there is none. At most 260 characters are taken, as the old
// path limit of the settings format allows.
std::string UserFolder(UserFolderKind kind);
std::string UserPicturesFolder();
std::string UserVideosFolder();
// The per-user configuration folder (usually ~/.config): base of the settings file.
std::string AppDataFolder();
// The temporary folder, ending in "/"; empty when the system reports none.
std::string TempFolder();

// Creates a folder with its missing parents; false when that failed. Pictures and
// Videos folders are often missing on Linux, so a save creates them first.
bool CreateFolders(const std::string& folder);

// Its only use is the help viewer's default fonts; Linux desktops take the newer set.
inline bool IsWindowsVistaOrLater() {
    return true;
}

}  // namespace tl
