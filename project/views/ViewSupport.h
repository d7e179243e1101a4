// What the view objects of disc projects share: text conversions, list items and tree nodes, the
// actions' makers, error and beep reports, and the project view of a project.
#pragma once

#include <QKeySequence>
#include <QLocale>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "project/views/ProjectViews.h"

class QCollatorSortKey;

class QTreeWidget;
class QTreeWidgetItem;
class TFolderFile;
class TTreePersistentData;
class TTreeVCD;

namespace orv::views {

// Q and S convert paths and the program's own texts (UTF-8); T shows a text the project file
// holds, which may be Windows-1252 when the file was made on Windows.
QString Q(const std::string& s);
std::string S(const QString& s);
QString T(const std::string& bytes);
// The bytes for a name or title the user typed in place of Current: Current's own bytes while the
// text shows unchanged (a file made on Windows keeps them), else the text in the system code page.
std::string Entered(const QString& text, const std::string& current);

extern const char* const kWriteHint;

// A list item that sorts through its view object's Compare, with its image.
QTreeWidgetItem* NewListItem(QTreeWidget* items, std::int32_t image);
// A tree node inserted at Index (at the end when out of range) under Parent, or at the top.
QTreeWidgetItem* NewTreeNode(QTreeWidget* tree, QTreeWidgetItem* parent, int index);
// Days since 30 December 1899 as the list shows a date: short date, " ", time.
QString DateText(double date);
// The same with the locale's date and time formats given and the texts joined by Separator
// (empty for date 0).
QString DateText(double date, QLocale::FormatType dateFormat, const QString& separator, QLocale::FormatType timeFormat);
int CompareCaptions(const QString& a, const QString& b);
// The collation key of a list item's caption (made by NewListItem; null for other items): keys
// compare as CompareCaptions compares the captions. Kept by the item until its caption changes.
const QCollatorSortKey* CaptionSortKey(QTreeWidgetItem* item);
bool IsAudioFile(const QString& name);
// Whether a dropped file lies on a disc in an optical drive (IsOnOpticalDisc; a test may put
// its own answer here).
std::function<bool(const QString& path)>& RemovableDiscCheck();
// An audio file dropped from a removable disc: asks "The selected File is on a removable disc..."
// and with Yes copies it into the audio samples folder (a free name there: nothing is
// overwritten). The copy's name, or File itself when it stays where it is (a failed copy is said).
QString CopiedFromRemovableDisc(const QString& file);
void ShowModelError(TTreeVCD* project, const std::exception& e);
void Beep();
TObjectAction* Action(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                      std::int32_t image, std::function<void()> run, const QKeySequence& key = {});
// A project's action whose service another unit provides: disabled while that unit is absent.
TObjectAction* ServiceAction(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                             std::int32_t image, bool available, std::function<void()> run,
                             const QKeySequence& key = {});
TTreeVCDView* ProjectViewOf(TTreeVCD* project);
// Moves a track one place up or down among the project's tracks and selects its list item again.
void MoveTrack(TTreeVCD* project, TTreePersistentData* track, bool up);
// The image of a track in lists, its length column, its list item in the project's list.
std::int32_t TrackImage(const TTreePersistentData* track);
QString TrackLengthText(TTreePersistentData* track);
QTreeWidgetItem* NewTrackListItem(QTreeWidget* items, TModelTreeData* view, TTreePersistentData* track);
// The track a dragged view object stands for (null for other objects).
TTreePersistentData* TrackOf(TDropSource* source);
// "Move Up" and "Move Down" of a track.
void AddMoveActions(TObjectActionList* list, TTreePersistentData* track);
// The type column of a folder and of a file entry (the MIME comment, or "File Folder", "XYZ File").
QString FolderTypeName();
QString FileTypeName(const TFolderFile& entry);
// The small icon of a file's type (the desktop's icon theme through the MIME database: the
// type's icon, else its generic one), else the program's file icon. Looked up once per ending.
QIcon FileTypeIcon(const QString& name);
// Lets FileTypeIcon find the desktop's icon themes also where the platform names none (a bare X
// server, the offscreen platform): the icon folders of the data folders are searched, and the
// common freedesktop theme ("Adwaita") serves when the platform names no theme or lacks an icon.
void UseDesktopIconThemes();
// Brings the project's tree and the selected list up to date after a change of its tracks.
void ProjectChanged(TTreeVCD* project);

}  // namespace orv::views
