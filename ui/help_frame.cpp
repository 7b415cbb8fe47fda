/*
 * Opens a topic's help page in a new HTML frame, or shows a message box when there is no page. It
 * also turns F1 in a window into the toolkit's help event, whose handler runs "help <topic>"
 * through the process's console.
 */
#include "ui/help_frame.h"

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace {

constexpr const char* kProduct = "Tavel DVR";

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

wxIcon applicationIcon() {
  wxIcon icon;
  const wxString file = wxString::FromUTF8(dvrGetPath(dvrPATH_ICONS) + "/tavel16.png");
  // A missing file leaves the icon invalid, and dvrShowHelp then keeps the frame's default icon.
  if (!wxFileExists(file)) return icon;
  // The PNG handler is registered only when missing, because LoadFile needs it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  if (image.LoadFile(file, wxBITMAP_TYPE_PNG) && image.IsOk()) icon.CopyFromBitmap(wxBitmap(image));
  return icon;
}

}  // namespace

int dvrShowHelp(const std::string& topic) {
  const std::string page = dvrHelpPage(topic);
  if (page.empty()) {
    wxMessageDialog box(nullptr, wxString::Format(tr("No help file could be found for %s."), wxString::FromUTF8(topic)),
                        kProduct, wxOK);
    box.ShowModal();
    return 0;
  }
  auto* frame = new wxFrame(nullptr, wxID_ANY, tr("Help"), wxDefaultPosition, wxSize(400, 600),
                            wxDEFAULT_FRAME_STYLE, "frame");
  auto* view = new wxHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                                "htmlWindow");
  view->LoadFile(wxFileName(wxString::FromUTF8(page)));
  const wxIcon icon = applicationIcon();
  if (icon.IsOk()) frame->SetIcon(icon);
  frame->Show();
  return 1;
}

void dvrBindHelpRequest(wxWindow* window, const std::string& topic) {
  window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
    // Other keys, and F1 with any modifier, pass on unchanged.
    if (event.GetKeyCode() != WXK_F1 || event.HasAnyModifiers()) {
      event.Skip();
      return;
    }
    // The help event is dispatched to the window's own handlers at the pointer's position, so the
    // help binding below receives it.
    wxHelpEvent help(wxEVT_HELP, window->GetId(), wxGetMousePosition(), wxHelpEvent::Origin_Keyboard);
    help.SetEventObject(window);
    window->HandleWindowEvent(help);
  });
  const std::string line = "help " + topic;
  window->Bind(wxEVT_HELP, [line](wxHelpEvent&) {
    // Without a console, the help request does nothing.
    if (dvrConsole* console = dvrProcess().console) console->execute(line);
  });
}
