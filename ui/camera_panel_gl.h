// The OpenGL camera panel (drawmode 0): the picture as a texture with its
// colour and intensity, translucent overlays drawn as immediate-mode quads
// and lines, and texts in the panel's own bitmap font (gl_font.h). The
// picture and its overlays are drawn into the picture's area (letterboxed or
// cropped, camera_panel.h), the rest of the panel stays black.
//
// The panel draws into a child canvas ("dvrGLCanvas") that covers it and
// passes its mouse and keys on to the camera window. Whether a context can be
// made for the canvas is known when the panel is made (ok()); one that cannot
// be made current later marks the panel failed(). dvrMakeCameraPanel gives a
// GDI panel instead of one that is not ok, and the camera window swaps a
// failed one for a GDI panel, so the user never gets a black window.
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "ui/camera_panel.h"
#include "ui/gl_font.h"

class wxGLAttributes;
class wxGLCanvas;
class wxGLContext;

class dvrCameraPanel_GL : public dvrCameraPanel {
 public:
  explicit dvrCameraPanel_GL(wxWindow* parent);
  ~dvrCameraPanel_GL() override;

  // Whether the canvas and its context exist.
  bool ok() const { return context_ != nullptr; }
  bool failed() const override { return failed_; }
  wxWindow* inputWindow() override;
  wxGLCanvas* canvas() const { return canvas_; }

  // The pixel format that panels made from now on ask for (double-buffered
  // RGBA unless set); the reset puts the default back. For tests that need a
  // format no display offers.
  static void setPixelFormat(const wxGLAttributes& attributes);
  static void resetPixelFormat();

 protected:
  void prepare(int width, int height) override;
  void drawFrame(const dvrPanelFrame& frame) override;
  bool drawsZoom() const override { return true; }

 private:
  // Makes the context current; the first time also loads the logo and the
  // font into textures. False (and failed) when it cannot be made current.
  bool beginFrame(int width, int height);
  // Draws from now on into the rectangle (x, y, width, height) of a panel of
  // panelHeight rows, with (0, 0) at its upper left and clipped to it.
  void drawInto(int x, int y, int width, int height, int panelHeight);
  void drawPicture(const dvrPanelFrame& frame, const dvrPictureFit& fit);
  void drawCells(const dvrPanelFrame& frame, const dvrPictureFit& fit);
  void drawPtz(const dvrPanelFrame& frame, int width, int height);
  void drawSelection(const dvrPanelFrame& frame, const dvrPictureFit& fit);
  void drawRecordLight(int width, int height, int offset, float r, float g, float b);
  void drawStateMessage(int code, int width, int height);
  void drawBusyBar(int width, int height);
  void drawNoSignal(int width, int height);
  void drawTextBox(const std::string& text, int boxWidth, int boxHeight);
  void drawText(const std::string& text, int x, int y, float r, float g, float b, float a);

  wxGLCanvas* canvas_ = nullptr;
  std::unique_ptr<wxGLContext> context_;
  bool initialised_ = false, failed_ = false;
  unsigned cameraTexture_ = 0, fontTexture_ = 0, logoTexture_ = 0;
  int textureWidth_ = 0, textureHeight_ = 0;
  // The picture size the camera texture must hold, and whether the texture
  // must be made again for it (done with this panel's context current).
  int pictureWidth_ = 0, pictureHeight_ = 0;
  bool textureStale_ = false;
  void makeCameraTexture();
  int ptzFade_ = 0;
  dvrBitmapFont font_;
};
