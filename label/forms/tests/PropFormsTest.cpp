// The property dialogs' own rules and the document properties as the editor takes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "label/editor/LabelEditForm.h"
#include "label/forms/DocPropForm.h"
#include "label/forms/LabelSettings.h"
#include "label/forms/PropForms.h"
#include "ui_DocPropForm.h"
#include "ui_GraphicPropForm.h"
#include "ui_OrientationPage.h"
#include "ui_ShapePage.h"
#include "ui_TextPage.h"

// Line styles other than solid exist here at thickness 1 only, so the two controls correct each
// other: a thicker line falls back to solid, and a newly chosen style pulls the thickness back to
// 1.
TEST(ShapeForm, DashedThenThickBecomesSolid) {
  TGraphicShapePropForm form;
  EXPECT_EQ(form.shape->LineTypeComboBox->currentIndex(), 0);
  form.ChooseLineType(1);
  EXPECT_EQ(form.LabelPen().Style, 1);
  EXPECT_EQ(form.LabelPen().Width, 1);
  // The value is set on the control itself, not through ThicknessChanged, so the connection
  // between the two is tested as well.
  form.shape->LineWidthFloatEdit->setValue(2);
  EXPECT_EQ(form.shape->LineTypeComboBox->currentIndex(), 0);
  EXPECT_EQ(form.LabelPen().Width, 2);
  EXPECT_EQ(form.LabelPen().Style, 0);
  // Choosing a line type sets the thickness back to 1.
  form.ChooseLineType(2);
  EXPECT_EQ(form.shape->LineWidthFloatEdit->value(), 1);
}

// Brush style 1 is the clear brush and 0 the solid one. "Transparent" switches only the style, so
// the colour survives and comes back when the box is unchecked.
TEST(ShapeForm, TransparentKeepsTheBrushColour) {
  TGraphicObjectList list;
  // The constructor enters the shape in the list, and the list deletes it at the end of the test.
  // The list must therefore be declared first, and nothing here may delete the shape.
  auto* shape = new TGraphicShape(&list);
  shape->Brush = TLabelBrush{0x123456, 0};
  TGraphicShapePropForm form;
  shape->ShowInForm(form);
  EXPECT_TRUE(form.shape->ChangeBrushColorBtn->isEnabled());
  form.shape->TranspCheckBox->setChecked(true);
  EXPECT_FALSE(form.shape->ChangeBrushColorBtn->isEnabled());
  shape->ApplyForm(form);
  EXPECT_EQ(shape->Brush.Style, 1);
  EXPECT_EQ(shape->Brush.Color, 0x123456);
  // A clear brush shown again checks "Transparent".
  TGraphicShapePropForm again;
  shape->ShowInForm(again);
  EXPECT_TRUE(again.shape->TranspCheckBox->isChecked());
  again.shape->TranspCheckBox->setChecked(false);
  EXPECT_EQ(again.LabelBrush().Style, 0);
}

// The wheel turns the opposite way to the stored angle: a start angle of 45 puts the wheel at -45
// while the edit beside it shows 45. ApplyForm negates once more, so wheel -90 is stored as 90.
TEST(RoundTextForm, WheelHoldsTheNegatedStartAngle) {
  TGraphicObjectList list;
  auto* round = new TGraphicRoundText(&list);
  TGraphicRoundTextPropForm form;
  round->ShowInForm(form);
  EXPECT_EQ(form.orientation->whAngle->value(), -45);
  EXPECT_EQ(form.orientation->edAngle->value(), 45);
  EXPECT_EQ(form.ui->PageControl->currentIndex(), 0);
  form.orientation->whAngle->setValue(-90);
  EXPECT_EQ(form.orientation->edAngle->value(), 90);
  form.orientation->rbCounterClockwise->setChecked(true);
  form.text->TextEdit->setText(QStringLiteral("ignored until edited"));
  round->ApplyForm(form);
  EXPECT_EQ(round->StartAngle, 90);
  EXPECT_EQ(round->ClockWise, 0);
  EXPECT_EQ(round->Edited, 1);
}

TEST(TextForm, TypedTextAndSizeInCentimetres) {
  TGraphicObjectList list;
  auto* text = new TGraphicText(&list);
  // FitToText leaves a turned text alone, so the typed text cannot change the size of the box set
  // below.
  text->SetAngle(90);
  text->SetBounds(150, 250, 1000, 120);
  TGraphicTextPropForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Properties of text"));
  text->ShowInForm(form);
  EXPECT_DOUBLE_EQ(form.ui->LeftEdit->value(), 1.5);
  EXPECT_DOUBLE_EQ(form.ui->HeightEdit->value(), 1.2);
  // The character arrives as a key event, because the form hands out the object's old bytes until
  // the text has been edited.
  QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ü"));
  QApplication::sendEvent(form.text->TextEdit, &key);
  form.ui->LeftEdit->setValue(2.25);
  text->ApplyForm(form);
  EXPECT_EQ(text->Left(), 225);
  EXPECT_EQ(text->DisplayText(), QStringLiteral("ü"));
}

// Each row gives a format, whether it has a middle and a bottom position, and the left, top, outer
// and inner measures expected after it is chosen. The top position is offered and preselected in
// all four rows.
TEST(DocPropForm, FormatsOfferTheirPositions) {
  struct Case { int format; bool middle, bottom; double left, top, outer, inner; };
  const Case cases[] = {{0, true, true, 9.05, 0.9, 12.0, 3.5}, {2, false, true, 1.1, 2.5, 12.0, 3.5},
                        {3, false, false, 0.5, 0.0, 12.0, 3.5}, {4, false, true, 4.5, 2.0, 11.8, 4.0}};
  for (const Case& c : cases) {
    TDocPropForm form;
    form.ui->LabelTypeComboBox->setCurrentIndex(c.format);
    form.ChooseDiscLabelFormat(c.format);
    EXPECT_TRUE(form.ui->LabelTopRadioButton->isEnabled());
    EXPECT_TRUE(form.ui->LabelTopRadioButton->isChecked());
    EXPECT_EQ(form.ui->LabelMiddleRadioButton->isEnabled(), c.middle) << c.format;
    EXPECT_EQ(form.ui->LabelBottomRadioButton->isEnabled(), c.bottom) << c.format;
    EXPECT_DOUBLE_EQ(form.LabelLeft(), c.left);
    EXPECT_DOUBLE_EQ(form.LabelTop(), c.top);
    EXPECT_DOUBLE_EQ(form.OuterDiameter(), c.outer);
    EXPECT_DOUBLE_EQ(form.InnerDiameter(), c.inner);
  }
  TDocPropForm form;
  form.ChoosePosition(3);
  EXPECT_DOUBLE_EQ(form.LabelTop(), 17.3);
}

// Format 5 stands for the user's own measures, for which the fixed positions have no meaning:
// their group is disabled and none stays checked.
TEST(DocPropForm, TypingADiameterMakesTheFormatUserDefined) {
  TDocPropForm form;
  form.show();
  form.ui->PageControl->setCurrentWidget(form.ui->tsLabels);
  // Keys go to the line edit inside the control, so the change arrives as a user's typing and not
  // as a value set by the program.
  QLineEdit* edit = form.ui->OuterDiameterLabelEdit->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("8"));
  EXPECT_EQ(form.DiscLabelFormat(), 5);
  EXPECT_FALSE(form.ui->PositionGroup->isEnabled());
  EXPECT_FALSE(form.ui->LabelTopRadioButton->isChecked());
}

// With bold and italic both set, the description names italic alone.
TEST(DocPropForm, FontDescriptionsAndInlayFormat) {
  TLabelFont f;
  f.Name = "Arial";
  f.Size = 12;
  f.Style = TLabelFont::fsBold | TLabelFont::fsItalic;
  EXPECT_EQ(TDocPropForm::DescribeFont(f), QStringLiteral("Arial Italic 12 Points"));
  f.Style = TLabelFont::fsBold;
  EXPECT_EQ(TDocPropForm::DescribeFont(f), QStringLiteral("Arial Bold 12 Points"));
  TDocPropForm form;
  form.ChooseInlayFormat(1);
  EXPECT_FALSE(form.BackOnFront());
  form.ChooseInlayFormat(0);
  EXPECT_TRUE(form.BackOnFront());
  EXPECT_FALSE(form.Foldable());
  EXPECT_DOUBLE_EQ(form.InlayBackTop(), 15.5);
}

// Restoring the defaults changes the fonts the editor keeps for its fields but not the texts
// already on the label. A font chosen for field 1 in the dialog does reach the text bound to that
// field.
TEST(DocPropForm, RestoreDefaultLeavesBoundTextsButChangesTheEditorsFonts) {
  TLabelEditForm editor;
  auto* title = new TGraphicText(editor.BackView->Objects());
  title->BoundField = 1;
  TLabelFont custom;
  custom.Name = "DejaVu Serif";
  custom.Size = 30;
  title->SetFont(custom);
  editor.TitleFont = custom;
  // The dialog is answered by its own code: restore the defaults and press OK.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dlg = qobject_cast<TDocPropForm*>(w); dlg && dlg->isVisible()) {
        dlg->RestoreDefault();
        dlg->accept();
      }
  });
  editor.EditDocumentProperties();
  EXPECT_EQ(title->Font(), custom);
  EXPECT_EQ(editor.TitleFont, LabelSettings().TitleFont);
  // A chosen font reaches every bound text of its field.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dlg = qobject_cast<TDocPropForm*>(w); dlg && dlg->isVisible()) {
        TLabelFont big;
        big.Size = 40;
        dlg->ChooseFont(1, big);
        dlg->ui->InlayTopFoldableCheckBox->setChecked(true);
        dlg->accept();
      }
  });
  editor.EditDocumentProperties();
  EXPECT_EQ(title->Font().Size, 40);
  EXPECT_TRUE(editor.Document().Foldable());
  // Checking "foldable" also changes the front view, whose page is then 2400 wide.
  EXPECT_EQ(editor.FrontView->PageWidth, 2400);
}
