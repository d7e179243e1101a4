// The suite's help: HTML pages in the programs' data folder, opened in the user's browser.
#pragma once

#include <QString>

// The page of a help context (0: the contents): "<context>.html" when there is one, else the
// contents at the context's section ("index.html#c<context>"). False when the program has no
// help pages or the page could not be handed to the browser.
bool OpenHelpPage(int helpContext);
// The folder of the help pages ("help" in the program's data folder); empty when missing.
QString HelpFolder();
