// The disc file tree a Video CD writer builds: files from the hard disk or links into an MPEG
// track, with fixed sector positions and Mode 2 subheader kinds, handed to discwright's data
// track folder by folder.
#pragma once

#include <QDBusObjectPath>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::authoring {
class TAutomationSession;
}

// The Mode 2 subheader kinds of a file's sectors.
enum TFileSubHeaderType : std::int32_t { shtNormal = 0, shtVCDFile = 1, shtVCDDataFile = 2, shtGap = 3 };

class TVCDFSFolder;

class TVCDFSFile {
 public:
  explicit TVCDFSFile(const QString& name) : Name(name) {}
  virtual ~TVCDFSFile() = default;

  bool FromDisk = true;          // false: a link whose data lie in an MPEG track
  std::int32_t FilePosition = 0;  // the data's disc address; 0 leaves it to discwright
  std::int32_t Size = 0;          // a link's byte size
  QString Name;                   // the disk path (files from disk), else the name on the disc
  std::int32_t SubheaderType = shtNormal;
  QString DestinationName;

  // Hands the entry to the folder (an org.orv.Discwright.Folder object of the session).
  virtual void AddToFolder(orv::authoring::TAutomationSession& session, const QDBusObjectPath& folder) const;
};

class TVCDFSList {
 public:
  TVCDFSFile* AddFile(const QString& path);
  TVCDFSFolder* AddFolder(const QString& name);
  std::size_t Count() const { return FItems.size(); }
  TVCDFSFile* Item(std::size_t i) const { return FItems[i].get(); }

 private:
  std::vector<std::unique_ptr<TVCDFSFile>> FItems;
};

class TVCDFSFolder : public TVCDFSFile {
 public:
  explicit TVCDFSFolder(const QString& name) : TVCDFSFile(name) {}
  TVCDFSList Children;
  // A named folder makes its counterpart below the given one; the unnamed root hands the given
  // folder to its children.
  void AddToFolder(orv::authoring::TAutomationSession& session, const QDBusObjectPath& folder) const override;
  TVCDFSFolder* FindFolder(const QString& name) const;
};
