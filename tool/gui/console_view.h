// The console's one need the toolkit does not meet: text added at the end
// without the caret, and so the view, going there.
#pragma once
#include <wx/textctrl.h>

// Appends text in the format's colour and font to a multi-line text control,
// leaving its caret and its scroll position as they are.
void AppendInPlace(wxTextCtrl* view, const wxString& text, const wxTextAttr& format);
