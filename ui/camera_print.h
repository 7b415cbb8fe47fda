// The printout of a camera's picture: the recorder's logo and name, the
// picture scaled to two thirds of the paper's width with a frame around it,
// its time and the camera's name with the picture size, on one page drawn in
// units of 0.1 mm.
//
// The picture is copied under the camera's image lock when printing starts
// (OnBeginPrinting), so the page shows the picture of that moment however
// long printing takes.
//
// Threads: main thread only.
#pragma once

#include <wx/image.h>
#include <wx/print.h>

#include <cstdint>
#include <string>

class dvrCamera;

class dvrCameraPrint : public wxPrintout {
 public:
  explicit dvrCameraPrint(dvrCamera* camera);

  void OnBeginPrinting() override;
  bool OnPrintPage(int page) override;
  bool HasPage(int page) override { return page == 1; }
  void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;

  // Takes the copy of the camera's picture now (OnBeginPrinting does).
  void copyPicture();
  // The picture's place on the page in 0.1 mm for a paper width in mm: x, y, width, height.
  static wxRect pictureRect(int paperWidthMm);

 private:
  dvrCamera* camera_;
  wxImage picture_;
  std::int64_t seconds_ = 0;
  std::string cameraName_;
};
