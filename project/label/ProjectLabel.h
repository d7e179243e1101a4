// The project's label: "&Label" opens the label editor on the label tail of the project file and
// writes the edited document back as the new tail.
#pragma once

class TTreeVCD;

// Opens the label editor for the project, modally, and saves the project file with the new label
// tail afterwards. Errors (an unreadable stored label, a file that cannot be written) are shown;
// the project file is then not rewritten.
void EditProjectLabel(TTreeVCD* project);
// Makes the project views' "&Label" action use EditProjectLabel.
void InstallProjectLabelEditor();
