/*
 * Writes and removes the file managers' entries that copy chosen files to a drive's mount folder.
 * A build first deletes the entries that carry this program's marks, then writes a shell script
 * for each drive with a usable medium and a mount, plus a service menu that runs the script. The
 * marks written into the files are the same constants that removal looks for, so the two sides
 * must change together. Existing files are not overwritten, which is why removal has to come
 * first.
 */
#include "apps/qmctrl/SendTo.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qmctrl {

namespace fs = std::filesystem;

namespace {

// Must keep the word "Quillmark": MarkedOurs looks for it after the description prefix, and
// entries without it would no longer be removed.
constexpr char kDescription[] = "Quillmark Drive";
// The lines that mark an entry as ours: its description and the drive it copies to.
constexpr char kScriptDescription[] = "# Description: ";
constexpr char kScriptTarget[] = "# Target: ";
constexpr char kMenuDescription[] = "Comment=";
constexpr char kMenuTarget[] = "X-Orv-Target=";

// The first lines of a file (enough for the marks; a large file of another program is not read
// whole).
std::vector<std::string> HeadLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < 40 && std::getline(in, line); ++i) lines.push_back(line);
  return lines;
}

// Whether the lines carry our description and a drive target ("K:").
bool MarkedOurs(const std::vector<std::string>& lines, const std::string& description, const std::string& target) {
  // Both marks are required, so a user's own script that merely mentions the name in its
  // description is kept.
  bool ours = false, drive = false;
  for (const std::string& l : lines) {
    if (l.rfind(description, 0) == 0 && l.find("Quillmark", description.size()) != std::string::npos) ours = true;
    if (l.rfind(target, 0) == 0) {
      const std::string t = l.substr(target.size());
      // The rest of the line must be exactly a letter and a colon: "K:" counts, "K:/" or "K: "
      // does not. If there are several target lines, the last one decides.
      drive = t.size() == 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':';
    }
  }
  return ours && drive;
}

// A file name from an entry's name: no folder separators or control characters.
std::string FileNameOf(const QString& name) {
  std::string out = name.toStdString();
  // The text is UTF-8. Without the cast to unsigned, bytes of non-ASCII letters could be negative
  // where char is signed, and would be replaced as control characters.
  for (char& c : out)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return out;
}

// A desktop entry's string value: backslashes and line breaks escaped.
std::string DesktopValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteNew(const fs::path& file, const std::string& text, mode_t mode) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as existing and is not
  // written through.
  if (fs::exists(fs::symlink_status(file, ec))) return false;   // somebody else's: kept
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out.good()) return false;
  }
  // The mode is set once the stream is closed; a script without its execute bits could not be run
  // by the file manager.
  return ::chmod(file.c_str(), mode) == 0;
}

}  // namespace

TSendToFolders DefaultSendToFolders() {
  std::string data;
  // A relative XDG_DATA_HOME is passed over in favour of HOME. With neither usable both folders
  // stay empty, and removal and building then do nothing.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') data = x;
  else if (const char* home = std::getenv("HOME"); home && *home) data = std::string(home) + "/.local/share";
  if (data.empty()) return {};
  return {data + "/nautilus/scripts", data + "/kio/servicemenus"};
}

// At most eight characters of the identity are used, less outer blanks: "ORVDRV  X1" with medium
// "DVD+RW" and letter K gives "Quillmark ORVDRV DVD+RW Drive (K)".
QString SendToName(const QString& identity, const QString& mediumName, QChar letter) {
  return QStringLiteral("Quillmark ") + identity.left(8).trimmed() + QLatin1Char(' ') + mediumName + QLatin1Char(' ') +
         QStringLiteral("Drive ").trimmed() + QStringLiteral(" (") + letter + QLatin1Char(')');
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Two layers of escaping, in this order: first the Exec quoting, then the string value's, which
// doubles the backslashes just added. A $ becomes \$ and then \\$ in the file; a reader undoes
// them in reverse.
std::string DesktopExecArgument(const std::string& text) {
  // Inside double quotes the Exec key takes ", `, $ and \ only escaped with a backslash; a
  // percent sign would be a field code.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return DesktopValue(quoted);
}

int RemoveSendToEntries(const TSendToFolders& folders) {
  int removed = 0;
  // Each folder is paired with the marks of its own file format.
  const std::pair<std::string, std::pair<const char*, const char*>> places[] = {
      {folders.NautilusScripts, {kScriptDescription, kScriptTarget}},
      {folders.DolphinMenus, {kMenuDescription, kMenuTarget}}};
  for (const auto& [folder, marks] : places) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // Only plain files are considered; links and folders are left alone, even if a link points
      // to a marked file.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      if (it->path().filename().string().find("(A)") != std::string::npos) continue;
      if (!MarkedOurs(HeadLines(it->path()), marks.first, marks.second)) continue;
      std::error_code rm;
      if (fs::remove(it->path(), rm)) ++removed;
    }
  }
  return removed;
}

std::vector<TSendToEntry> BuildSendToEntries(const TSendToFolders& folders, const std::vector<qm::IQmDrive*>& drives,
                                             const std::function<std::string(int)>& mountOf,
                                             const std::function<void(const QString&)>& say) {
  std::vector<TSendToEntry> made;
  // Done before the early return and before any drive is looked at, so entries of drives that are
  // gone or unmounted disappear too.
  RemoveSendToEntries(folders);
  if (folders.NautilusScripts.empty()) return made;
  for (qm::IQmDrive* drive : drives) {
    // The medium is refreshed before its class, presence and name are read below.
    drive->RefreshMedium(false);
    // Index 0 is A, so index 10 gives K.
    const char letter = static_cast<char>('A' + drive->DriveIndex() % 26);
    if (drive->VolumeClass() == 1 || !drive->HasMedium()) continue;   // read-only, or no medium
    // Without a mountOf function no drive counts as mounted, and no entry is made.
    const std::string mount = mountOf ? mountOf(drive->DriveIndex()) : std::string();
    if (mount.empty()) {
      if (say) say(QStringLiteral("drive %1: is not mounted; no Send To entry").arg(QLatin1Char(letter)));
      continue;
    }
    TSendToEntry entry{letter, SendToName(drive->Identity(), drive->MediumName(), QLatin1Char(letter)), mount};
    std::error_code ec;
    fs::create_directories(folders.NautilusScripts, ec);
    const fs::path script = fs::path(folders.NautilusScripts) / FileNameOf(entry.Name);
    std::ostringstream text;
    // The mount path is fixed in the script when it is written, so a drive mounted elsewhere needs
    // a new build. The "--" keeps a file name that starts with a dash from being read as an option
    // of cp. The error output of cp is caught in err, to be shown in the failure message.
    text << "#!/bin/sh\n"
         << kScriptDescription << kDescription << "\n"
         << kScriptTarget << letter << ":\n"
         << "# Copies the chosen files and folders to the disc in drive " << letter << ": (orvqm).\n"
         << "target=" << ShellWord(mount) << "\n"
         << "[ \"$#\" -gt 0 ] || exit 0\n"
         << "err=$(cp -R -- \"$@\" \"$target/\" 2>&1) && exit 0\n"
         << "# Nobody reads the file manager's error output: the failure is shown where a box can be.\n"
         << "msg=\"Copying to drive " << letter << ": failed. $err\"\n"
         << "if command -v kdialog >/dev/null 2>&1; then kdialog --title Quillmark --error \"$msg\"\n"
         << "elif command -v zenity >/dev/null 2>&1; then zenity --error --no-markup --title=Quillmark --text=\"$msg\"\n"
         << "fi\n"
         << "printf '%s\\n' \"$msg\" >&2\n"
         << "exit 1\n";
    // No menu is written when the script failed, as the menu does nothing but run it. A folder
    // that could not be created also ends up here, since the file cannot be opened.
    if (!WriteNew(script, text.str(), 0755)) {
      if (say) say(QStringLiteral("drive %1: the Send To entry %2 could not be written").arg(QLatin1Char(letter)).arg(QString::fromStdString(script.string())));
      continue;
    }
    if (!folders.DolphinMenus.empty()) {
      fs::create_directories(folders.DolphinMenus, ec);
      const fs::path menu = fs::path(folders.DolphinMenus) / (std::string("quillmark-sendto-") + letter + ".desktop");
      std::ostringstream desktop;
      // The menu's name is the script's file name, so both file managers show the same text. %F is
      // added outside the quoted argument; inside it the percent sign would be doubled and the
      // chosen files would not be passed.
      desktop << "[Desktop Entry]\n"
              << "Type=Service\n"
              << "MimeType=all/all;\n"
              << "Actions=SendTo;\n"
              << "X-KDE-Submenu=Send To\n"
              << kMenuDescription << kDescription << "\n"
              << kMenuTarget << letter << ":\n\n"
              << "[Desktop Action SendTo]\n"
              << "Name=" << DesktopValue(FileNameOf(entry.Name)) << "\n"
              << "Icon=media-optical\n"
              << "Exec=" << DesktopExecArgument(script.string()) << " %F\n";
      if (!WriteNew(menu, desktop.str(), 0755) && say)
        say(QStringLiteral("drive %1: the Send To entry %2 could not be written").arg(QLatin1Char(letter)).arg(QString::fromStdString(menu.string())));
    }
    // An entry counts as made once its script stands, even if its menu could not be written.
    made.push_back(entry);
  }
  return made;
}

}  // namespace qmctrl
