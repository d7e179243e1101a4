// The project's property dialog ("VCD Properties") filled from the project and its first data
// track, and what OK takes back.
#pragma once

class TTreeVCD;
class TPropFormVCD;

// Page 1 opens on "Volume Info" with the volume label focused; any other page on the first page.
// Returns true for OK. The project's file is not written here: the explorer saves the project.
bool ShowProjectPropertyPage(TTreeVCD* project, int page = 0);

// The two halves, for tests that drive the dialog themselves.
void FillProjectProperties(TPropFormVCD& dialog, TTreeVCD& project);
void ApplyProjectProperties(TPropFormVCD& dialog, TTreeVCD& project);
