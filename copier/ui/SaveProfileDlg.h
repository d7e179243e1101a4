// "Save profile": asks for a profile's name. OK is enabled only for a name that is not empty and
// not ".Current" (any case); control characters, "/" and "\" cannot be typed. Saving over an
// existing name asks first.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class TSaveProfileDlg;
}

class TSaveProfileDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TSaveProfileDlg(QWidget* parent = nullptr);
  ~TSaveProfileDlg() override;
  Ui::TSaveProfileDlg* ui() const { return FUi.get(); }
  void SetText(const QString& text);
  QString Text() const;
  void SetPrompt(const QString& text);
  // Names that ask "Do you want to overwrite ..." before OK closes the dialog.
  QStringList ExistingNames;
  // Shows the dialog modally (tests answer it through Exec); true on OK.
  bool Run();
  static std::function<int(TSaveProfileDlg&)>& Exec();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnOK();
  std::unique_ptr<Ui::TSaveProfileDlg> FUi;
};
