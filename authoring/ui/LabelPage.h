// The label page of reelmark's main window: the label editor of the label designer, embedded
// in the page's client panel. The window makes the editor once, when it is first shown; the
// Label editor action brings the page forward.
#pragma once

class TLabelEditForm;
class TMainForm;

// The window's label editor, made inside the label page's client panel on the first call.
TLabelEditForm* EmbedLabelEditor(TMainForm& main);
// The Label editor action: with an open project of any kind, shows the label page. False when
// no project is open (nothing changes).
bool ShowLabelEditorPage(TMainForm& main);
