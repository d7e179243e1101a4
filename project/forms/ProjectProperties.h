// The project's property dialog ("VCD Properties") filled from the project and its first data
// track, and what OK takes back.
#pragma once

class TTreeVCD;
class TPropFormVCD;

// Page 1 opens on "Volume Info" with the volume label focused; any other page on the first page.
// Returns true for OK, after which the project file is written (Save: a temporary file beside it
// takes its place; a failure raises and leaves the old file).
bool ShowProjectPropertyPage(TTreeVCD* project, int page = 0);

// The two halves, for tests that drive the dialog themselves.
void FillProjectProperties(TPropFormVCD& dialog, TTreeVCD& project);
void ApplyProjectProperties(TPropFormVCD& dialog, TTreeVCD& project);
