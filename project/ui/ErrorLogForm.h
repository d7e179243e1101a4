// "Error": lists several errors at once (loading a project that gave more than one error).
#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TErrorLogForm;
}

class TErrorLogForm : public QDialog {
  Q_OBJECT
 public:
  explicit TErrorLogForm(QWidget* parent = nullptr);
  ~TErrorLogForm() override;
  void AddLines(const QStringList& lines);
  QStringList Lines() const;
  Ui::TErrorLogForm* ui() const { return FUi.get(); }

 private slots:
  void on_btnOK_clicked();

 private:
  std::unique_ptr<Ui::TErrorLogForm> FUi;
};

// Creates the form, adds the lines, shows it modally and frees it.
void ShowErrorLog(const std::vector<std::string>& lines, QWidget* parent = nullptr);
