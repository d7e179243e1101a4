// The hand-over of a photo album project: the album builder is filled from the project (its
// settings, albums, pictures, covers and overlays), builds the stills, menus, control files and
// HTML pages in a work folder of its own, and gives the disc to discwright. A build that fails or
// is cancelled leaves nothing behind: its files are deleted and no project is made.
#pragma once

#include "authoring/core/PhotoVCD.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/VideoHandOver.h"

#include <QString>

#include <memory>

class TMainFormServices;

// The name the album disc goes by: the project's, or "New Photoalbum" when it holds characters
// outside printable ASCII (the disc's album id and volume label take only those).
QString AlbumDiscName(const QString& projectName);
// A new work folder: the project's temporary folder, the current date and time made safe, "Temp".
QString AlbumWorkFolder(const TVideoCD& project);
// The builder's settings from the project (fonts, colours, backgrounds and their layouts, texts,
// still standard, aspect, overscan, shadow, HTML pages and picture copies).
void SetupAlbumBuilder(TPhotoVCDCreator& builder, const TVideoCD& project);
// An album of the builder from the project's album (title, font, colour, background, display
// time, navigation pictures) without its pictures.
TPhotoAlbum* AddBuilderAlbum(TPhotoVCDCreator& builder, const TVideoCD& project, const TAlbumObject& album);
// The picture's still settings: its file and its overlay (picture, positions, stretch,
// transparent colour, text lines, font and alignment).
void ApplyImageOverlay(TPhotoAlbumItem& item, const TImageObject& picture);
// A builder with every album and picture of the project, each album's first picture as its cover.
// progress (when given) is called after each album and picture with the number done and the
// total.
std::unique_ptr<TPhotoVCDCreator> MakeAlbumBuilder(const TVideoCD& project, const QString& workFolder,
                                                   const std::function<void(int done, int total)>& progress = {});

// The still a picture gets on the disc, overlays included, rendered by a builder with the
// project's settings (for the overlay page); raises EPictureError when the picture or its overlay
// picture cannot be read.
QImage RenderPictureStill(const TVideoCD& project, const TImageObject& picture);

// Raises EPhotoAlbumError when the project cannot make one album disc: an album without pictures
// (a menu entry leading nowhere), more stills than a Video CD holds, or more than the disc its
// properties choose holds (the stills and the pictures' copies).
void CheckAlbumMakesADisc(const TVideoCD& project);

// Builds the album disc and hands it to discwright: with write, through discwright's write dialog
// (the job's result goes to jobResult; only a written disc, result 0, deletes the built files and
// discwright's project file: otherwise the project stays in discwright's list with its files);
// without, as a project in discwright's list whose files stay in the work folder. The build's progress and
// cancel go through progress (text, item, count; true to cancel), or main.AlbumProgress without
// one. Returns discwright's project file; raises on failures (EUserBreak when the user
// cancelled), after deleting what was built.
using TAlbumProgress = std::function<bool(const QString& text, int item, int count)>;
// With unattended, the disc is written to its recorders without the dialog (write is then taken
// as set).
QString HandOverAlbumProject(TMainFormServices& main, TVideoCD& project, bool write, QString* workFolder = nullptr,
                             const TAlbumProgress& progress = {}, const TVideoWriteRequest* unattended = nullptr,
                             int* jobResult = nullptr);
