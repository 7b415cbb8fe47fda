// GLEW's header must come before the toolkit's OpenGL canvas.
#include <GL/glew.h>

#include "ui/camera_panel_gl.h"

#include <wx/glcanvas.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace {

// Pi for the degree and radian conversions of the gimbal, the spinner and the logo swing.
constexpr double kPi = 3.14159265358979323846;

// One format shared by every panel made afterwards: a function-local static, empty until
// setPixelFormat stores one and emptied again by resetPixelFormat.
std::optional<wxGLAttributes>& requestedFormat() {
  static std::optional<wxGLAttributes> format;
  return format;
}

// The requested format when one is set, otherwise the platform's defaults with RGBA and double
// buffering.
wxGLAttributes pixelFormat() {
  if (requestedFormat()) return *requestedFormat();
  wxGLAttributes attributes;
  attributes.PlatformDefaults().RGBA().DoubleBuffer().EndList();
  return attributes;
}

// The smallest power of two from 2 to 2048 that holds n; 0 when none does.
int textureSide(int n) {
  // Example: 640 gives 1024 and 2 gives 2; 3000 passes 2048 and gives 0, which makeCameraTexture
  // takes as too large to draw.
  for (int side = 2; side <= 2048; side *= 2)
    if (side >= n) return side;
  return 0;
}

// Immediate-mode filled rectangle with its upper left at (x, y), in whatever projection and colour
// are current.
void quad(float x, float y, float w, float h) {
  glBegin(GL_QUADS);
  glVertex2f(x, y);
  glVertex2f(x + w, y);
  glVertex2f(x + w, y + h);
  glVertex2f(x, y + h);
  glEnd();
}

// The same rectangle as quad, as a closed line in the current line width.
void outline(float x, float y, float w, float h) {
  glBegin(GL_LINE_LOOP);
  glVertex2f(x, y);
  glVertex2f(x + w, y);
  glVertex2f(x + w, y + h);
  glVertex2f(x, y + h);
  glEnd();
}

// Makes and binds a new texture, linearly filtered and clamped so the edge texels do not wrap into
// the opposite side; the caller owns the returned name and deletes it with glDeleteTextures.
unsigned makeTexture(int width, int height, const void* rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return texture;
}

// The canvas over the panel: an RGBA, double-buffered window that hands its
// mouse and keys to the panel's owner (the camera window binds them on it)
// and never becomes smaller than 4 x 4 pixels.
class dvrGLCanvas : public wxGLCanvas {
 public:
  dvrGLCanvas(wxWindow* parent, const wxGLAttributes& attributes)
      : wxGLCanvas(parent, attributes, wxID_ANY, wxDefaultPosition, parent->GetClientSize(), wxWANTS_CHARS,
                   "dvrGLCanvas") {
    // Keeps the canvas from being sized to nothing, which would leave no surface to draw on.
    SetMinSize(wxSize(4, 4));
    // The panel draws on each redraw; a paint only shows the last frame again.
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      // The toolkit requires a paint DC in a paint handler even when nothing is drawn through it,
      // otherwise the paint request stays pending.
      wxPaintDC dc(this);
      if (onPaint) onPaint();
    });
  }
  // Set by the panel only once its context exists, so a canvas without a context paints nothing.
  std::function<void()> onPaint;
};

}  // namespace

void dvrCameraPanel_GL::setPixelFormat(const wxGLAttributes& attributes) { requestedFormat() = attributes; }
void dvrCameraPanel_GL::resetPixelFormat() { requestedFormat().reset(); }

// Two ways to end up not ok(): no display supports the format (no canvas, no context) or the
// context cannot be made (canvas, no context); dvrMakeCameraPanel then drops the panel.
dvrCameraPanel_GL::dvrCameraPanel_GL(wxWindow* parent) : dvrCameraPanel(parent) {
  const wxGLAttributes attributes = pixelFormat();
  if (!wxGLCanvas::IsDisplaySupported(attributes)) {
    dvrLogWarning("%s", dvrTr("[CORE] No OpenGL pixel format for the camera panel.").c_str());
    return;
  }
  auto* canvas = new dvrGLCanvas(this, attributes);
  canvas_ = canvas;
  auto context = std::make_unique<wxGLContext>(canvas_);
  if (!context->IsOK()) {
    dvrLogWarning("%s", dvrTr("[CORE] No OpenGL context for the camera panel.").c_str());
    return;
  }
  // The context is kept only when valid, because ok() tests for it alone.
  context_ = std::move(context);
  // A paint repaints through the base class's redraw, and never after beginFrame has marked the
  // panel failed.
  canvas->onPaint = [this] {
    if (!failed_) redraw();
  };
  // The canvas always covers the panel.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (canvas_) canvas_->SetSize(GetClientSize());
    e.Skip();
  });
}

dvrCameraPanel_GL::~dvrCameraPanel_GL() {
  // Texture names belong to the context, so they are deleted only when it can be made current;
  // zero names (textures never made) are ignored by glDeleteTextures.
  if (context_ && initialised_ && canvas_ && canvas_->IsShownOnScreen() && canvas_->SetCurrent(*context_)) {
    const GLuint textures[] = {cameraTexture_, fontTexture_, logoTexture_};
    glDeleteTextures(3, textures);
  }
}

// Without a canvas the panel itself takes the mouse and keys.
wxWindow* dvrCameraPanel_GL::inputWindow() { return canvas_ ? static_cast<wxWindow*>(canvas_) : this; }

bool dvrCameraPanel_GL::beginFrame(int width, int height) {
  // Once failed, a panel draws nothing more; the camera window replaces it.
  if (!context_ || failed_) return false;
  if (!canvas_->IsShownOnScreen()) return false;  // a context becomes current only on a shown window
  if (!canvas_->SetCurrent(*context_)) {
    failed_ = true;
    dvrLogWarning("%s", dvrTr("[CORE] The OpenGL context of the camera panel cannot be made current.").c_str());
    return false;
  }
  if (!initialised_) {
    initialised_ = true;
    // GLEW is set up once per process, on the first panel to draw, and all later panels share that
    // setup.
    static bool glewReady = false;
    if (!glewReady) {
      glewExperimental = GL_TRUE;
      const GLenum result = glewInit();
      // Only OpenGL 1.1 calls are drawn with; a failed extension check is no reason to stop.
      if (result != GLEW_OK)
        dvrLogWarning("[CORE] glewInit: %s", reinterpret_cast<const char*>(glewGetErrorString(result)));
      glewReady = true;
    }
    // Shows black at once, before the logo and font are loaded.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas_->SwapBuffers();
    wxImage logo;
    const wxString images = wxString::FromUTF8(dvrGetPath(dvrPATH_IMAGES));
    if (wxFileExists(images + "/logo128.png") && logo.LoadFile(images + "/logo128.png")) {
      // wxImage keeps RGB and alpha apart; they are packed here into 4 bytes per pixel, with
      // opaque alpha when the file has none.
      std::vector<std::uint8_t> rgba(static_cast<std::size_t>(logo.GetWidth()) * logo.GetHeight() * 4);
      for (int i = 0; i < logo.GetWidth() * logo.GetHeight(); ++i) {
        std::copy_n(logo.GetData() + i * 3, 3, rgba.begin() + i * 4);
        rgba[i * 4 + 3] = logo.HasAlpha() ? logo.GetAlpha()[i] : 255;
      }
      logoTexture_ = makeTexture(logo.GetWidth(), logo.GetHeight(), rgba.data());
    }
    wxImage fontPicture;
    if (!wxFileExists(images + "/tahoma.png") || !fontPicture.LoadFile(images + "/tahoma.png"))
      dvrLogWarning(dvrTr("[CORE] Cannot load the font picture %s: camera panels show no text.").c_str(),
                    (images + "/tahoma.png").utf8_string().c_str());
    // The font texture is made even when the picture failed to load, from whatever build produced.
    font_.build(fontPicture);
    fontTexture_ = makeTexture(dvrBitmapFont::kSize, dvrBitmapFont::kSize, font_.texels().data());
  }
  // The camera texture is remade here and not in prepare, since only now is this panel's context
  // current.
  if (textureStale_) makeCameraTexture();
  // Sets the whole panel, top-left origin, as the target before the state is set and the panel
  // cleared.
  drawInto(0, 0, width, height, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

// Example: a 480-row panel with an area at y 60, 360 high, gets a viewport starting 480 - 60 - 360
// = 60 rows from the bottom.
void dvrCameraPanel_GL::drawInto(int x, int y, int width, int height, int panelHeight) {
  // OpenGL counts viewport rows from the bottom; drawing counts from the top.
  // The scissor clips wide lines and clears too, which the viewport does not.
  glViewport(x, panelHeight - y - height, width, height);
  glScissor(x, panelHeight - y - height, width, height);
  glEnable(GL_SCISSOR_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom and top are swapped so y grows downwards, one unit per pixel.
  glOrtho(0, width, height, 0, -400, 400);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void dvrCameraPanel_GL::prepare(int width, int height) {
  // Only remembered: the texture is made by the next frame, once this
  // panel's own context is current (another panel's may be now).
  pictureWidth_ = width;
  pictureHeight_ = height;
  // Every frame until the next prepare reuses the texture made from these sizes.
  textureStale_ = true;
}

void dvrCameraPanel_GL::makeCameraTexture() {
  textureStale_ = false;
  if (cameraTexture_) glDeleteTextures(1, &cameraTexture_);
  cameraTexture_ = 0;
  // Each side is rounded up to a power of two; 704 x 576 gives 1024 x 1024, with the picture
  // filling the upper left corner.
  textureWidth_ = textureSide(pictureWidth_);
  textureHeight_ = textureSide(pictureHeight_);
  if (textureWidth_ == 0 || textureHeight_ == 0) return;  // larger than 2048: nothing is drawn
  // The texture is made black and blank; pictures are written into it frame by frame with
  // glTexSubImage2D.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(textureWidth_) * textureHeight_ * 4, 0);
  cameraTexture_ = makeTexture(textureWidth_, textureHeight_, zeros.data());
}

void dvrCameraPanel_GL::drawFrame(const dvrPanelFrame& frame) {
  const wxSize size = GetClientSize();
  // An empty panel draws nothing and makes no context current.
  if (size.x < 1 || size.y < 1) return;
  // Keeps the canvas the same size as the panel before drawing into it.
  if (canvas_ && canvas_->GetSize() != size) canvas_->SetSize(size);
  if (!beginFrame(size.x, size.y)) return;
  if (!frame.hasPicture) {
    drawNoSignal(size.x, size.y);
  } else {
    // From here on everything is drawn into the picture's area, in its own
    // coordinates: the picture and the overlays over it, clipped to it; the
    // rest of the panel keeps the clear colour.
    const dvrPictureFit fit = fitOf(frame, size);
    drawInto(fit.x, fit.y, fit.width, fit.height, size.y);
    const int w = fit.width, h = fit.height;
    glPushMatrix();
    // Translating by the width and then scaling by -1 mirrors x within 0..w, keeping the picture
    // in the same area; the vertical flip works the same way on y.
    if (frame.flipH) {
      glTranslatef(static_cast<float>(w), 0, 0);
      glScalef(-1, 1, 1);
    }
    if (frame.flipV) {
      glTranslatef(0, static_cast<float>(h), 0);
      glScalef(1, -1, 1);
    }
    drawPicture(frame, fit);
    // The motion and mask cells belong to places of the picture: mirrored with it.
    drawCells(frame, fit);
    // Everything after this is drawn unmirrored, so text and lights keep their reading direction
    // and corner.
    glPopMatrix();
    if (frame.selW > 0 || frame.selH > 0) drawSelection(frame, fit);
    if (frame.recordMotion) drawRecordLight(w, h, 0, 1, 0, 0);
    // The continuous-recording light sits 20 pixels left of the motion-recording light.
    if (frame.recordContinuous) drawRecordLight(w, h, -20, 1, 179 / 255.0f, 77 / 255.0f);
    if (frame.showPtz) drawPtz(frame, w, h);
    if (busyBarShown()) drawBusyBar(w, h);
    // The status box covers 250 x 70 pixels at the area's upper left.
    if (!frame.status.empty()) drawTextBox(frame.status, 250, 70);
    if (frame.stateCode > 0) drawStateMessage(frame.stateCode, w, h);
    if (frame.activityBorder) {
      glColor4f(1, 0, 0, 1);
      glLineWidth(2);
      // Inset by one pixel so the 2-pixel line lies within the scissor.
      outline(1, 1, static_cast<float>(w - 2), static_cast<float>(h - 2));
      glLineWidth(1);
    }
  }
  glFlush();
  // Shows the frame drawn into the back buffer, for both the picture and the no-signal case.
  canvas_->SwapBuffers();
}

void dvrCameraPanel_GL::drawPicture(const dvrPanelFrame& frame, const dvrPictureFit& fit) {
  // A frame larger than the texture (made for an earlier size) is skipped until the next prepare
  // remakes it.
  if (!cameraTexture_ || frame.width > textureWidth_ || frame.height > textureHeight_) return;
  const int w = fit.width, h = fit.height;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, cameraTexture_);
  // RGB rows of odd widths are not multiples of 4 bytes; alignment 1 makes OpenGL read them
  // tightly packed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
  // The picture's share of the texture: 704 of 1024 gives 0.6875, and the shown edges are scaled
  // by it into texture coordinates.
  const float sx = static_cast<float>(frame.width) / textureWidth_;
  const float sy = static_cast<float>(frame.height) / textureHeight_;
  const float tx0 = static_cast<float>(fit.shown.left) * sx, tx1 = static_cast<float>(fit.shown.right) * sx;
  const float ty0 = static_cast<float>(fit.shown.top) * sy, ty1 = static_cast<float>(fit.shown.bottom) * sy;
  auto texturedQuad = [&] {
    glBegin(GL_QUADS);
    glTexCoord2f(tx0, ty0);
    glVertex2f(0, 0);
    glTexCoord2f(tx1, ty0);
    glVertex2f(static_cast<float>(w), 0);
    glTexCoord2f(tx1, ty1);
    glVertex2f(static_cast<float>(w), static_cast<float>(h));
    glTexCoord2f(tx0, ty1);
    glVertex2f(0, static_cast<float>(h));
    glEnd();
  };
  const float r = frame.red / 255.0f, g = frame.green / 255.0f, b = frame.blue / 255.0f;
  // The tint multiplies the texels; an alpha below 1 blends the picture over the black clear
  // colour, darkening it.
  glColor4f(r, g, b, static_cast<float>(std::min(frame.intensity, 1.0)));
  texturedQuad();
  // Example: intensity 1.5 draws a full pass and then adds the picture again at alpha 0.5.
  if (frame.intensity > 1.0) {
    // Brighter than the picture: a second, additive pass.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glColor4f(r, g, b, static_cast<float>(frame.intensity - 1.0));
    texturedQuad();
    // Puts back the normal blending every other drawing here expects.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glDisable(GL_TEXTURE_2D);
}

void dvrCameraPanel_GL::drawCells(const dvrPanelFrame& frame, const dvrPictureFit& fit) {
  // No grid, no cells; the motion and mask lists are each skipped when empty.
  if (frame.gridColumns <= 0 || frame.gridRows <= 0) return;
  // A cell's place in the picture, drawn where that place shows (zoomed or
  // cropped, part of it may lie beyond the area, which clips it).
  const auto cellX = [&](int column) {
    // Column over column count is a fraction of the picture's width; areaX gives its panel
    // position, made relative to the area by subtracting fit.x.
    return static_cast<float>(fit.areaX(static_cast<double>(column) / frame.gridColumns) - fit.x);
  };
  const auto cellY = [&](int row) {
    return static_cast<float>(fit.areaY(static_cast<double>(row) / frame.gridRows) - fit.y);
  };
  for (int row = 0; row < frame.gridRows && !frame.motion.empty(); ++row)
    for (int column = 0; column < frame.gridColumns; ++column) {
      const int e = frame.motion[static_cast<std::size_t>(row) * frame.gridColumns + column];
      if (e <= 0) continue;
      // The colour runs from green to red with the value: 8 gives red 0.25 and green 0.75, 32 and
      // more full red.
      glColor4f(e / 32.0f, 1 - e / 32.0f, 0, 0.6f);
      quad(cellX(column), cellY(row), cellX(column + 1) - cellX(column), cellY(row + 1) - cellY(row));
    }
  for (int row = 0; row < frame.gridRows && !frame.mask.empty(); ++row)
    for (int column = 0; column < frame.gridColumns; ++column) {
      if (!frame.mask[static_cast<std::size_t>(row) * frame.gridColumns + column]) continue;
      const float x = cellX(column), y = cellY(row);
      const float cw = cellX(column + 1) - x, ch = cellY(row + 1) - y;
      // A masked cell is darkened and then an orange inset, one pixel smaller on each side, is
      // added on top.
      glColor4f(0, 0, 0, 0.5f);
      quad(x, y, cw, ch);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      glColor4f(1, 0.6f, 0.4f, 0.5f);
      quad(x + 1, y + 1, cw - 2, ch - 2);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void dvrCameraPanel_GL::drawSelection(const dvrPanelFrame& frame, const dvrPictureFit& fit) {
  // The selection is in 1/500 of the picture: drawn where those places show.
  const int w = fit.width, h = fit.height;
  // Example: selX 100 and selW 250 cover 0.2 to 0.7 of the picture's width.
  const float x = static_cast<float>(fit.areaX(frame.selX / 500.0) - fit.x);
  const float y = static_cast<float>(fit.areaY(frame.selY / 500.0) - fit.y);
  const float sw = static_cast<float>(fit.areaX((frame.selX + frame.selW) / 500.0) - fit.x) - x;
  const float sh = static_cast<float>(fit.areaY((frame.selY + frame.selH) / 500.0) - fit.y) - y;
  glColor4f(0, 0.5f, 0, 0.6f);
  // Four quads darken the area above, below, left and right of the selection, leaving it clear.
  quad(0, 0, static_cast<float>(w), y);
  quad(0, y + sh, static_cast<float>(w), h - y - sh);
  quad(0, y, x, sh);
  quad(x + sw, y, w - x - sw, sh);
  glColor4f(0, 1, 0, 1);
  outline(x, y, sw, sh);
  if (frame.selW > 0) {
    char text[64];
    // The zoom is the area width over the selection width: 250 pixels of a 500-pixel area reads
    // 2.00x; the label sits 14 pixels above the selection.
    std::snprintf(text, sizeof text, dvrTr("zoom by %.2fx").c_str(), w / static_cast<double>(sw));
    drawText(text, static_cast<int>(x), static_cast<int>(y) - 14, 1, 1, 1, 1);
  }
}

void dvrCameraPanel_GL::drawRecordLight(int w, int h, int offset, float r, float g, float b) {
  // A 12-pixel square whose upper left is 20 pixels in from the lower right corner, moved left by
  // offset.
  const float x = static_cast<float>(w - 20 + offset), y = static_cast<float>(h - 20);
  glColor4f(r, g, b, 0.8f);
  quad(x, y, 12, 12);
  glColor4f(1, 0.5f, 0.5f, 0.8f);
  quad(x + 2, y + 2, 2, 2);
  glColor4f(1, 1, 1, 1);
  outline(x, y, 12, 12);
  glColor4f(0, 0, 0, 1);
  outline(x - 1, y - 1, 14, 14);
}

void dvrCameraPanel_GL::drawPtz(const dvrPanelFrame& frame, int w, int h) {
  const bool moving = frame.lastPan != 0 || frame.lastTilt != 0 || frame.lastZoom != 0;
  // Each frame fades by 1 and gains 3 while the camera moves, a net 2 per frame, within 0..20; the
  // gimbal's alpha is at most 20 / 32.
  ptzFade_ = std::clamp(ptzFade_ - 1 + (moving ? 3 : 0), 0, 20);
  const float cx = w / 2.0f, cy = h / 2.0f;
  glLineWidth(std::max(1.0f, w / 200.0f));
  glColor4f(0, 0.4f, 0, 0.5f);
  glBegin(GL_LINES);
  glVertex2f(cx - 10, cy);
  glVertex2f(cx + 10, cy);
  glVertex2f(cx, cy - 10);
  glVertex2f(cx, cy + 10);
  glEnd();
  // The gimbal: two circles seen at 65 degrees, turned by the last pan and
  // tilt, a segment running round each in the direction of movement and a
  // ring whose size follows the zoom.
  const float radius = w / 8.0f;
  // Flattening by cos 65 degrees, about 0.42, turns each circle into an ellipse seen at an angle.
  const double view = 65 * kPi / 180;
  // 200 units make a half turn: a pan of 100 turns the first ring by 90 degrees.
  const double panTurn = frame.lastPan * kPi / 200, tiltTurn = frame.lastTilt * kPi / 200;
  glColor4f(0, 0.4f, 0, ptzFade_ / 32.0f);
  for (int ring = 0; ring < 2; ++ring) {
    glBegin(GL_LINE_LOOP);
    for (int s = 0; s < 16; ++s) {
      const double a = s * 2 * kPi / 16 + (ring == 0 ? panTurn : tiltTurn);
      const double x = std::cos(a) * radius, y = std::sin(a) * radius * std::cos(view);
      // The second ring swaps x and y, so it stands upright while the first lies flat.
      glVertex2f(cx + static_cast<float>(ring == 0 ? x : y), cy + static_cast<float>(ring == 0 ? y : x));
    }
    glEnd();
    // A position from 0 to 15 stepping one place per frame, backwards for negative pan or tilt;
    // negative remainders are brought into 0..15 below.
    const int running = (frameCounter_ * (ring == 0 ? (frame.lastPan >= 0 ? 1 : -1) : (frame.lastTilt >= 0 ? 1 : -1))) % 16;
    const double a = (running < 0 ? running + 16 : running) * 2 * kPi / 16;
    const double x = std::cos(a) * radius, y = std::sin(a) * radius * std::cos(view);
    quad(cx + static_cast<float>(ring == 0 ? x : y) - 2, cy + static_cast<float>(ring == 0 ? y : x) - 2, 4, 4);
  }
  // A zoom of 200 doubles the ring; the last factor pulses it from 0.5 to 0.95 of that every 10
  // frames.
  const float zoomRadius = radius * (1 + frame.lastZoom / 200.0f) * (0.5f + (frameCounter_ % 10) / 20.0f);
  glBegin(GL_LINE_LOOP);
  for (int s = 0; s < 16; ++s)
    glVertex2f(cx + zoomRadius * static_cast<float>(std::cos(s * 2 * kPi / 16)),
               cy + zoomRadius * static_cast<float>(std::sin(s * 2 * kPi / 16)));
  glEnd();
  glLineWidth(1);
  (void)h;
}

void dvrCameraPanel_GL::drawBusyBar(int w, int h) {
  // Sixteen segments along the bottom edge, each h / 32 high and never less than one pixel.
  const float bw = w / 16.0f, bh = std::max(1.0f, h / 32.0f);
  const int lit = frameCounter_ % 16;
  for (int n = 0; n < 16; ++n) {
    const int distance = std::abs(n - lit);
    // Brightness falls with distance from the lit segment: 3 away gives 1 - 3/7, about 0.57; more
    // than 6 away stays at 0.1.
    const float level = distance > 6 ? 0.1f : 1.0f - distance / 7.0f;
    glColor4f(level, 0, 0, 0.8f);
    quad(n * bw + 1, h - bh, bw - 2, bh);
  }
}

void dvrCameraPanel_GL::drawStateMessage(int code, int w, int h) {
  // Only codes 3, 5 and 9 have a message; any other code draws nothing.
  const char* text = code == 3   ? dvrTrNoop("No image, waiting...")
                     : code == 5 ? dvrTrNoop("Connecting...")
                     : code == 9 ? dvrTrNoop("No connection.")
                                 : nullptr;
  if (!text) return;
  glColor4f(0, 0, 0, 0.3f);
  quad(0, 0, static_cast<float>(w), static_cast<float>(h));
  const float band = h / 2.0f - 10;
  glColor4f(0, 0, 0, 0.5f);
  quad(0, band, static_cast<float>(w), 20);
  // The texts are only marked for translation above and translated here, at draw time, in the
  // current language.
  const std::string translated = dvrTr(text);
  const int x = w / 4, y = static_cast<int>(band) + 3;
  // The text is drawn black at the 8 surrounding offsets, giving an outline that reads over any
  // picture.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx || dy) drawText(translated, x + dx, y + dy, 0, 0, 0, 1);
  drawText(translated, x, y, 1, 1, 1, 1);
  // The spinner is shown only while waiting or connecting, not for no connection.
  if (code == 3 || code == 5) {
    // A spinner of three arcs turning at the left of the band.
    glColor4f(1, 1, 1, 1);
    const float sx = x - 16.0f, sy = band + 10;
    for (int arc = 0; arc < 3; ++arc) {
      const float r = 4.0f + 2 * arc;
      // Each arc turns at its own speed, the outer ones faster, so the three drift apart.
      const double start = frameCounter_ * 0.2 * (arc + 1);
      glBegin(GL_LINE_STRIP);
      for (int s = 0; s <= 6; ++s)
        glVertex2f(sx + r * static_cast<float>(std::cos(start + s * kPi / 6)),
                   sy + r * static_cast<float>(std::sin(start + s * kPi / 6)));
      glEnd();
    }
  }
}

void dvrCameraPanel_GL::drawNoSignal(int w, int h) {
  // Without the logo the panel just shows the clear colour.
  if (!logoTexture_) return;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  const double aspect = h > 0 ? static_cast<double>(w) / h : 1;
  // A perspective projection is used only here; both matrices are saved and restored so the later
  // flat drawing is unaffected.
  glFrustum(-aspect, aspect, -1, 1, 1, 100);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, logoTexture_);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  // Eight faint copies at increasing depth, each swinging up to 30 degrees about the vertical axis
  // with the frame count, added together into a trail.
  for (int n = 0; n < 8; ++n) {
    glPushMatrix();
    glTranslatef(0, 0, -2.0f - 0.3f * n);
    glRotatef(static_cast<float>(std::sin((n + frameCounter_) / 20.0) * 30), 0, 1, 0);
    glColor4f(1, 1, 1, 0.1f);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-0.8f, 0.8f, 0);
    glTexCoord2f(1, 0);
    glVertex3f(0.8f, 0.8f, 0);
    glTexCoord2f(1, 1);
    glVertex3f(0.8f, -0.8f, 0);
    glTexCoord2f(0, 1);
    glVertex3f(-0.8f, -0.8f, 0);
    glEnd();
    glPopMatrix();
  }
  // Back to the normal blending for whatever is drawn next.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// A translucent box at the area's upper left, text inset by 2 pixels.
void dvrCameraPanel_GL::drawTextBox(const std::string& text, int boxWidth, int boxHeight) {
  glColor4f(0, 0, 0, 0.3f);
  quad(0, 0, static_cast<float>(boxWidth), static_cast<float>(boxHeight));
  drawText(text, 2, 2, 1, 1, 1, 1);
}

void dvrCameraPanel_GL::drawText(const std::string& text, int x, int y, float r, float g, float b, float a) {
  // Without the font texture no text is drawn.
  if (!fontTexture_) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, fontTexture_);
  glColor4f(r, g, b, a);
  constexpr float cell = 1.0f / 16;
  glBegin(GL_QUADS);
  for (const dvrBitmapFont::Glyph& glyph : font_.layout(text, x, y)) {
    // The font texture is a 16 x 16 grid: cell 65 gives u = 1/16 and v = 4/16.
    const float u = (glyph.cell % 16) * cell, v = (glyph.cell / 16) * cell;
    const float gx = static_cast<float>(glyph.x), gy = static_cast<float>(glyph.y);
    const float size = dvrBitmapFont::kGlyphSize;
    glTexCoord2f(u, v);
    glVertex2f(gx, gy);
    glTexCoord2f(u + cell, v);
    glVertex2f(gx + size, gy);
    glTexCoord2f(u + cell, v + cell);
    glVertex2f(gx + size, gy + size);
    glTexCoord2f(u, v + cell);
    glVertex2f(gx, gy + size);
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

// Mode 1 always gives the GDI panel; any other mode tries OpenGL and falls back to GDI when the
// panel is not ok.
dvrCameraPanel* dvrMakeCameraPanel(wxWindow* parent, int drawMode) {
  if (drawMode != 1) {
    auto* panel = new dvrCameraPanel_GL(parent);
    if (panel->ok()) return panel;
    dvrLogWarning("%s", dvrTr("[CORE] OpenGL is not available: the camera window draws with GDI.").c_str());
    // Destroy rather than delete, as the toolkit expects for windows.
    panel->Destroy();
  }
  return new dvrCameraPanel_GDI(parent);
}
