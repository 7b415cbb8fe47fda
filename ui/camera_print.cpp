/*
 * Prints one camera's current picture on a single page. OnBeginPrinting copies the camera's name,
 * picture and picture time once, before any page is drawn. OnPrintPage then draws, in tenths of a
 * millimetre, the logo, the scaled picture with a black frame, the global "customer" text, the
 * picture's local time and a caption with the name and size, all placed from pictureRect.
 */
#include "ui/camera_print.h"

#include <wx/dc.h>
#include <wx/font.h>

#include <ctime>
#include <mutex>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "pipeline/camera.h"
#include "pipeline/image.h"
#include "pipeline/picture_copy.h"

dvrCameraPrint::dvrCameraPrint(dvrCamera* camera) : wxPrintout("DVR printing job"), camera_(camera) {}

// The job is always exactly one page, so the page range is fixed at 1 to 1.
void dvrCameraPrint::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) {
  *minPage = *maxPage = *pageFrom = *pageTo = 1;
}

void dvrCameraPrint::OnBeginPrinting() {
  copyPicture();
  wxPrintout::OnBeginPrinting();
}

void dvrCameraPrint::copyPicture() {
  if (!camera_) return;
  const char* name = camera_->settings().getText("name");
  cameraName_ = name ? name : "";
  dvrPictureCopy copy;
  // When no copy is made, picture_ stays invalid; the page still prints, with the caption's size
  // as 0x0.
  if (!dvrCopyPicture(*camera_, copy)) return;
  picture_.Create(copy.width, copy.height, false);
  // The copy holds width x height x 3 bytes of RGB, the layout of wxImage data without alpha.
  std::copy_n(copy.rgb.data(), static_cast<std::size_t>(copy.width) * copy.height * 3, picture_.GetData());
  seconds_ = copy.seconds;
}

// For 210 mm paper: 210 / 6 * 5 = 175, so left = 350 and width = 1400 (35 mm and 140 mm), and
// height = 1400 / 1.3333 = 1050.
wxRect dvrCameraPrint::pictureRect(int paperWidthMm) {
  // Integer divisions as the layout defines them: a sixth of the width as the
  // margin, two thirds as the picture, 4:3.
  const int left = (paperWidthMm / 6 * 5) * 2;
  const int width = (paperWidthMm / 6 * 5) * 8;
  const int height = static_cast<int>(width / 1.3333);
  return {left, 400, width, height};
}

bool dvrCameraPrint::OnPrintPage(int) {
  wxDC* dc = GetDC();
  if (!dc) return false;
  int paperW = 0, paperH = 0;
  GetPageSizeMM(&paperW, &paperH);
  dvrLogMessage(dvrTr("paper size: %d x %d millimeters").c_str(), paperW, paperH);
  dc->SetMapMode(wxMM_METRIC);
  // The metric map mode makes one unit a millimetre; the 0.1 scale makes it a tenth of one.
  dc->SetUserScale(0.1, 0.1);
  const wxRect place = pictureRect(paperW);

  wxImage logo;
  const wxString logoFile = wxString::FromUTF8(dvrGetPath(dvrPATH_IMAGES)) + "/logo256.png";
  if (wxFileExists(logoFile) && logo.LoadFile(logoFile)) {
    // One bitmap pixel per 0.1 mm of the page, as the picture.
    dc->DrawBitmap(wxBitmap(logo), place.x, 150, true);
  }
  // The copy scaled to its place, one bitmap pixel per 0.1 mm of the page.
  if (picture_.IsOk())
    dc->DrawBitmap(wxBitmap(picture_.Scale(place.width, place.height, wxIMAGE_QUALITY_BILINEAR)), place.x, place.y);
  dc->SetBrush(*wxTRANSPARENT_BRUSH);
  dc->SetPen(*wxBLACK_PEN);
  dc->DrawRectangle(place);

  dc->SetFont(wxFont(wxFontInfo(32).FaceName("Arial").Bold()));
  dc->SetTextForeground(*wxBLACK);
  dvrSettingSet* globals = dvrProcess().globals;
  const char* customer = globals ? globals->getText("customer") : nullptr;
  dc->DrawText(wxString::FromUTF8(customer ? customer : ""), place.x, 200);
  const std::time_t seconds = static_cast<std::time_t>(seconds_);
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[128] = "";
  std::strftime(when, sizeof when, "%c", &local);
  // The picture starts at y 400, so height + 500 is 10 mm below its bottom edge, and the caption
  // 10 mm lower.
  dc->DrawText(wxString::FromUTF8(when), place.x, place.height + 500);
  const wxString caption = wxString::Format("%s (%dx%d)", wxString::FromUTF8(cameraName_),
                                            picture_.IsOk() ? picture_.GetWidth() : 0,
                                            picture_.IsOk() ? picture_.GetHeight() : 0);
  dc->DrawText(caption, place.x, place.height + 600);
  return true;
}
