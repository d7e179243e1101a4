// The main window's layout switches besides the View menu: the main tool bar's pop-up menu
// ("&Show captions", "&Large Icons", both kept in the settings) and the project splitter, which
// keeps the content pages at least 201 pixels wide.
#pragma once

class TMainForm;
class QMenu;

namespace orv::authoring::ui {

// Applies the stored choices and connects the pop-up menu and the splitter.
void InstallLayoutSwitches(TMainForm& form);
// The tool bar's pop-up menu (built on each right click; for tests).
QMenu* ToolBarMenu(TMainForm& form);
// Applies the settings' captions and icon size to the main tool bar.
void ApplyToolBarLook(TMainForm& form);

}  // namespace orv::authoring::ui
