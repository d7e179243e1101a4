/*
 * Asks where tracks read from a disc are to be saved and stores the answer in the tracks and their
 * list. ShowReadTrackSaveDialog offers a file dialog with a selectable range when the given track
 * is the only or last one in the list, and otherwise TSelectAudioFolderForm, which takes one
 * folder and one file type for several tracks. Cancelling either returns false before a track or
 * the list has been changed.
 */
#include "project/forms/ReadTrackSave.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "base/settings/DWRSett.h"
#include "device/dialogs/ReadTrackDlg.h"
#include "engine/ReadTrackList.h"

// The type box starts empty and disabled; the caller adds the types and enables it when there is a
// choice.
TSelectAudioFolderForm::TSelectAudioFolderForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Browse for Folder"));
  FModel = new QFileSystemModel(this);
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  // QFileSystemModel loads nothing until a root path is set.
  FModel->setRootPath(QStringLiteral("/"));
  stvAudioFolder = new QTreeView(this);
  stvAudioFolder->setObjectName(QStringLiteral("stvAudioFolder"));
  stvAudioFolder->setModel(FModel);
  for (int c = 1; c < FModel->columnCount(); ++c) stvAudioFolder->hideColumn(c);
  stvAudioFolder->header()->hide();
  cbImageType = new QComboBox(this);
  cbImageType->setObjectName(QStringLiteral("cbImageType"));
  cbImageType->setEnabled(false);
  auto* typeLabel = new QLabel(QStringLiteral("Audio Image &Type:"), this);
  typeLabel->setBuddy(cbImageType);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btnOk"));
  // OK needs a folder: without one it would read nothing, as if cancelled.
  ok->setEnabled(false);
  // Must follow setModel, which gives the view a new selection model; a later setModel would leave
  // this connection on the old one. SetFolder triggers it too, so a preset folder enables OK.
  connect(stvAudioFolder->selectionModel(), &QItemSelectionModel::currentChanged, ok,
          [ok](const QModelIndex& current) { ok->setEnabled(current.isValid()); });
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* type = new QHBoxLayout;
  type->addWidget(typeLabel);
  type->addWidget(cbImageType, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select a folder that will be used to save the tracks."), this));
  layout->addWidget(stvAudioFolder, 1);
  layout->addLayout(type);
  layout->addWidget(buttons);
  resize(360, 420);
}

QString TSelectAudioFolderForm::Folder() const {
  const QModelIndex index = stvAudioFolder->currentIndex();
  return index.isValid() ? FModel->filePath(index) : QString();
}

// Returns the number stored with the item, not its row: wave is row 0 but type 1. An empty box
// gives -1.
int TSelectAudioFolderForm::SelectedType() const {
  return cbImageType->currentIndex() < 0 ? -1 : cbImageType->currentData().toInt();
}

// A path the model cannot find gives an invalid index, and OK stays disabled until some folder
// becomes current.
void TSelectAudioFolderForm::SetFolder(const QString& folder) {
  const QModelIndex index = FModel->index(folder);
  stvAudioFolder->setCurrentIndex(index);
  stvAudioFolder->scrollTo(index);
}

namespace {

// The tail must be given in lower case, as only the characters of s are converted: "Song.MP3"
// matches ".mp3". The length test keeps the start position inside s.
bool EndsWithIgnoringCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

bool ShowReadTrackSaveDialog(TReadTrackList& list, TDeviceCDTrack& track, const TReadTrackButtons& buttons,
                             QWidget* parent) {
  const bool audio = track.IsAudio();
  TGlobalSettings& settings = GlobalSettings();
  const bool last = list.Count() == 1 || list.Track(list.Count() - 1) == &track;
  if (last) {
    TReadTrackDialog dialog(parent);
    dialog.setDirectory(settings.GetDataPath(audio ? 2 : 0));
    dialog.Panel->SetTimeMode(audio);
    // The dialog counts positions from the end of the pregap. With start 1000 and pregap 150,
    // first is 1150, so a read address of 1300 is shown as 150, and a chosen start of 75 is stored
    // as 1225.
    const std::int32_t first = track.TrackRecord.Start.Get() + track.Pregap;
    dialog.Panel->SetTrackStart(first);
    dialog.Panel->SetTrackLength(track.TrackRecord.Length.Get());
    dialog.Panel->SetStartPosition(track.ReadAddress - first);
    // A length of 0 means no range was chosen yet, and the whole track is offered.
    dialog.Panel->SetLength(track.Length > 0 ? track.Length : track.TrackRecord.Length.Get());
    if (buttons.OnTrackInfo) QObject::connect(dialog.Panel->btnTrackInfo, &QPushButton::clicked, buttons.OnTrackInfo);
    if (buttons.OnSettings) QObject::connect(dialog.Panel->btnSettings, &QPushButton::clicked, buttons.OnSettings);
    dialog.AllowMP3 = audio;
    dialog.setNameFilters(audio ? QStringList{QStringLiteral("Wave Audio (*.wav)"), QStringLiteral("MP3 Compressed (*.MP3)"),
                                              QStringLiteral("All Files (*)")}
                                : QStringList{QStringLiteral("ISO Image (*.iso)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(audio ? QStringLiteral("wav") : QStringLiteral("iso"));
    dialog.selectFile(QFileInfo(QString::fromStdString(track.FileName)).fileName());
    if (!dialog.Execute()) return false;
    track.FileName = dialog.selectedFiles().front().toStdString();
    track.TempFileName = track.FileName + ".wav.tmp";
    // The ending of the chosen name decides, not the selected filter, and it sets or clears MP3
    // for the whole list.
    list.ToMP3 = EndsWithIgnoringCase(track.FileName, ".mp3");
    track.ReadAddress = first + dialog.Start;
    track.Length = dialog.Length;
    return true;
  }
  TSelectAudioFolderForm form(parent);
  bool anyAudio = false;
  // Looks at the whole list, so one audio track is enough to offer the audio types instead of ISO.
  for (int i = 0; i < list.Count(); ++i) anyAudio = anyAudio || list.Track(i)->IsAudio();
  // Each type carries its number: 1 wave, 2 MP3, 0 ISO image.
  if (anyAudio) {
    form.cbImageType->addItem(QStringLiteral("Wave Audio File"), 1);
    form.cbImageType->addItem(QStringLiteral("MP3 Compressed Audio File"), 2);
  } else {
    form.cbImageType->addItem(QStringLiteral("ISO Image"), 0);
  }
  form.cbImageType->setCurrentIndex(0);
  form.cbImageType->setEnabled(form.cbImageType->count() > 1);
  form.SetFolder(settings.GetDataPath(anyAudio ? 2 : 0));
  if (form.exec() != QDialog::Accepted || form.Folder().isEmpty()) return false;
  if (form.SelectedType() == 2) {
    list.ToMP3 = true;
    for (int i = 0; i < list.Count(); ++i) {
      TDeviceCDTrack* t = list.Track(i);
      if (!t->IsAudio()) continue;
      // A dot counts as the start of an extension only after the last slash. "/cd/Track01.wav"
      // becomes "/cd/Track01.mp3", while in "/my.disc/Track01" the dot belongs to the folder and
      // ".mp3" is appended.
      const auto dot = t->FileName.rfind('.');
      const auto slash = t->FileName.find_last_of('/');
      t->FileName = (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? t->FileName
                                                                                             : t->FileName.substr(0, dot)) +
                    ".mp3";
    }
  }
  // Finds the track by address, not by number or name; a track that is not in the list would leave
  // from equal to the count.
  int from = 0;
  while (from < list.Count() && list.Track(from) != &track) ++from;
  list.SetDestinationFolder(form.Folder().toStdString(), from);
  return true;
}
