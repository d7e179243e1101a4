/*
 * Holds the tree of files and folders for the disc and replays it into the burning program over an
 * automation session. A folder's AddToFolder creates its counterpart there and passes that object
 * on to its children, so the recursion mirrors the tree from the top down.
 */
#include "authoring/core/VCDFileSystem.h"

#include "authoring/core/DiscwrightClient.h"

using orv::authoring::TAutomationSession;

TVCDFSFile* TVCDFSList::AddFile(const QString& path) {
  FItems.push_back(std::make_unique<TVCDFSFile>(path));
  return FItems.back().get();
}

TVCDFSFolder* TVCDFSList::AddFolder(const QString& name) {
  auto folder = std::make_unique<TVCDFSFolder>(name);
  // Taken before the move, which leaves the unique_ptr null; the list owns the folder.
  TVCDFSFolder* raw = folder.get();
  FItems.push_back(std::move(folder));
  return raw;
}

void TVCDFSFile::AddToFolder(TAutomationSession& s, const QDBusObjectPath& folder) const {
  const QDBusObjectPath files = s.CallObject(folder, QStringLiteral("Folder"), QStringLiteral("Files"));
  const QDBusObjectPath file =
      FromDisk ? s.CallObject(files, QStringLiteral("Files"), QStringLiteral("Add"), {Name})
               : s.CallObject(files, QStringLiteral("Files"), QStringLiteral("CreateLinkFile"), {Name});
  const QString F = QStringLiteral("File_");
  // Only an entry made with CreateLinkFile is given its size here.
  if (!FromDisk) s.Set(file, F, QStringLiteral("Size"), Size);
  s.Set(file, F, QStringLiteral("FilePosition"), FilePosition);
  s.Set(file, F, QStringLiteral("SubheaderType"), SubheaderType);
  if (!DestinationName.isEmpty()) s.Set(file, F, QStringLiteral("DestinationName"), DestinationName);
}

void TVCDFSFolder::AddToFolder(TAutomationSession& s, const QDBusObjectPath& folder) const {
  QDBusObjectPath target = folder;
  // A folder without a name adds no level: its children go straight into the folder passed in.
  if (!Name.isEmpty()) {
    const QDBusObjectPath subs = s.CallObject(folder, QStringLiteral("Folder"), QStringLiteral("SubFolders"));
    target = s.CallObject(subs, QStringLiteral("Folders"), QStringLiteral("New"), {Name});
  }
  for (std::size_t i = 0; i < Children.Count(); ++i) Children.Item(i)->AddToFolder(s, target);
}

// Searches direct children only, skipping files; the first exact name match wins.
TVCDFSFolder* TVCDFSFolder::FindFolder(const QString& name) const {
  for (std::size_t i = 0; i < Children.Count(); ++i)
    if (auto* f = dynamic_cast<TVCDFSFolder*>(Children.Item(i)); f && f->Name == name) return f;
  return nullptr;
}
