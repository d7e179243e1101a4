// A settings class with one property of every kind the persistence handles.
#pragma once

#include <QStringList>

#include "base/settings/AppSett.h"

// The base class knows these properties just through Qt's meta-object, so each one needs its
// Q_PROPERTY line. A "default:" class info names the value that Save leaves out, and the member's
// initial value must agree with it: if FCounted started at 6, a 5 would be left out on saving and
// come back as 6.
class TTestSettings : public TAppSettings {
  Q_OBJECT

 public:
  enum TColor { clRed, clGreen, clBlue };
  Q_ENUM(TColor)
  enum TOption { opA = 1, opB = 2, opC = 4, opD = 8 };
  // The elements are single bits, so a set is their sum: opB and opD give 10.
  Q_DECLARE_FLAGS(TOptions, TOption)
  Q_FLAG(TOptions)

  Q_PROPERTY(int Number READ Number WRITE SetNumber)
  Q_PROPERTY(int Counted READ Counted WRITE SetCounted)
  Q_CLASSINFO("default:Counted", "5")
  Q_PROPERTY(bool Flag READ Flag WRITE SetFlag)
  Q_PROPERTY(bool DisableScreenSaver READ DisableScreenSaver WRITE SetDisableScreenSaver)
  Q_CLASSINFO("default:DisableScreenSaver", "True")
  Q_PROPERTY(TColor Color READ Color WRITE SetColor)
  Q_CLASSINFO("default:Color", "clGreen")
  Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
  Q_CLASSINFO("default:Options", "opA")
  Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
  Q_PROPERTY(QString Name READ Name WRITE SetName)
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(QString Constant READ Constant)
  Q_PROPERTY(int Hidden READ Hidden WRITE SetHidden STORED false)
  Q_PROPERTY(qint64 Big READ Big WRITE SetBig)

 public:
  explicit TTestSettings(const QString& key) : TAppSettings(key) {}

  int Number() const { return FNumber; }
  void SetNumber(int v) { FNumber = v; }
  int Counted() const { return FCounted; }
  void SetCounted(int v) { FCounted = v; }
  bool Flag() const { return FFlag; }
  void SetFlag(bool v) { FFlag = v; }
  bool DisableScreenSaver() const { return FDisableScreenSaver; }
  void SetDisableScreenSaver(bool v) { FDisableScreenSaver = v; }
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  TOptions Options() const { return FOptions; }
  void SetOptions(TOptions v) { FOptions = v; }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  QString Name() const { return FName; }
  void SetName(const QString& v) { FName = v; }
  QStringList Items() const { return FItems; }
  void SetItems(const QStringList& v) { FItems = v; }
  // Without a WRITE function there is nothing Load could set, so this one stays out of the hive.
  QString Constant() const { return QStringLiteral("fixed"); }
  int Hidden() const { return FHidden; }
  void SetHidden(int v) { FHidden = v; }
  qint64 Big() const { return FBig; }
  void SetBig(qint64 v) { FBig = v; }

 private:
  int FNumber = 0;
  int FCounted = 5;
  bool FFlag = false;
  bool FDisableScreenSaver = true;
  TColor FColor = clGreen;
  TOptions FOptions = opA;
  double FRatio = 0.0;
  QString FName;
  // Not empty, so a missing subkey (the list stays) can be told from a stored empty list.
  QStringList FItems{QStringLiteral("default")};
  int FHidden = 0;
  qint64 FBig = 0;
};
// Lets opB | opD yield a TOptions instead of a plain int. It has to stand outside the class.
Q_DECLARE_OPERATORS_FOR_FLAGS(TTestSettings::TOptions)
