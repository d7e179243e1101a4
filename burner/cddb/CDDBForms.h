// The windows of title recognition: its settings ("Title Recognition Settings"), the queue of
// discs waiting for titles and its processing against the server ("Title Recognition
// Requests"), the choice among several matches ("Select Match") and the browser of the local
// binary title index ("Browse Database").
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "burner/cddb/CDDB.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class TCDDataBase;
class TCDDBRequestList;
class TCDDBSettings;
class TFileTable;
class TMappedFileStream;

class TCDDBSettingsForm : public QDialog {
  Q_OBJECT
 public:
  TCDDBSettingsForm(TCDDBSettings& settings, QWidget* parent = nullptr);
  ~TCDDBSettingsForm() override;

  // The server asked first for its site list; the second is the user's current server when it
  // is another one.
  QString DefaultServer = TMMCDDB::DefaultServer();
  int DefaultPort = TMMCDDB::DefaultPort;

  TMMCDDB* MMCDDB = nullptr;
  QTabWidget* pcCDDB = nullptr;
  QLineEdit* edEMail = nullptr;
  QRadioButton* rbFirstMatch = nullptr;
  QRadioButton* rbChooseMatch = nullptr;
  QTreeWidget* lvCDDBSites = nullptr;
  QLineEdit* edServer = nullptr;
  QSpinBox* edPort = nullptr;
  QLabel* lblState = nullptr;
  QPushButton* btnGetSites = nullptr;

  // "Get server list" (read on a thread of its own; closing the window cancels it).
  void GetSites();
  void accept() override;
  void reject() override;

 private:
  void AddSiteRows(std::size_t from);
  void SelectCurrentSite();
  TCDDBSettings& FSettings;
  std::mutex FLookupLock;
  TMMCDDB* FLookup = nullptr;   // the running read's client (on its own thread)
};

class TCDDBSelectForm : public QDialog {
  Q_OBJECT
 public:
  TCDDBSelectForm(const TMMCDDBMatches& matches, QWidget* parent = nullptr);
  QTreeWidget* lvMatches = nullptr;
  // The chosen row, -1 with none.
  int Selected() const;
};

class TCDDBStatusForm : public QDialog {
  Q_OBJECT
 public:
  // Shows the queue and opens the user title file beside the title catalogue `catalogPath`.
  TCDDBStatusForm(TCDDBSettings& settings, TCDDBRequestList& requests, const QString& catalogPath,
                  QWidget* parent = nullptr);
  ~TCDDBStatusForm() override;

  TMMCDDB* MMCDDB = nullptr;
  QTreeWidget* lvRequests = nullptr;
  QLabel* lblState = nullptr;
  QPlainTextEdit* memState = nullptr;
  QPushButton* btnProcesslist = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnDelete = nullptr;
  bool DataFound = false;

  // "Process List" (the lookup on a thread of its own; the window stays live and "Cancel" or
  // closing it ends the lookup), "Delete".
  void ProcessList();
  bool Running() const { return FRunning; }
  void CancelLookup();
  void reject() override;
  void DeleteSelected();
  // For the new-track wizard: no "Process List" and "Close" buttons.
  void SetAutomatic(bool automatic);
  // The match chooser (tests replace it): the chosen index, -1 to skip the disc.
  std::function<int(const TMMCDDBMatches&)> ChooseMatch;

 private:
  void FillRows();
  void SetRowStatus(int index, const QString& status, const QString& title = QString());
  TCDDBSettings& FSettings;
  TCDDBRequestList& FRequests;
  std::unique_ptr<TCDDataBase> FUserFile;
  std::vector<bool> FDone;
  bool FRunning = false;
  std::mutex FLookupLock;
  TMMCDDB* FLookup = nullptr;   // the running lookup's client (on its own thread)
};

class TCDDBBrowseForm : public QDialog {
  Q_OBJECT
 public:
  // The index "CDDB001.DWI" in the folder of the title catalogue (an existing name of another
  // case is that file); raises the file's error when it is damaged. Without an index the window
  // opens and says so in its status bar.
  explicit TCDDBBrowseForm(const QString& catalogPath, QWidget* parent = nullptr);
  ~TCDDBBrowseForm() override;

  QLineEdit* SearchEdit = nullptr;
  QLineEdit* TrackEdit = nullptr;
  QLineEdit* FileNameEdit = nullptr;
  QRadioButton* SearchTitleBtn = nullptr;
  QRadioButton* SearchDiscIDBtn = nullptr;
  QPushButton* SearchBtn = nullptr;
  QPushButton* NextBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QLabel* CDTitleLabel = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusPanels[3] = {};
  QTreeWidget* SearchListView = nullptr;
  int BeepCount = 0;

  void Search();
  void Next();
  void Stop() { FStop = true; }

 private:
  bool Matches(std::int64_t recordPos);
  void FillTracks(std::int64_t recordPos);
  QWidget* FSearchPanel = nullptr;
  std::unique_ptr<TMappedFileStream> FIndex;
  std::unique_ptr<TFileTable> FTable;
  std::unique_ptr<TMappedFileStream> FData;
  int FDataNumber = -1;
  std::string FFolder;
  std::string FIndexName;
  std::uint32_t FTableEnd = 0;
  std::int64_t FPos = 9;
  std::string FTitlePattern, FTrackPattern;
  bool FStop = false;
};
