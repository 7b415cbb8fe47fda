// The bare JPEG encoding of one picture, for bench/http_bench.py: decodes a
// JPEG file (a snapshot the server sent), then encodes that picture again at
// the given quality as many times as asked, into memory, as the snapshot
// server's encoder does, and prints the CPU milliseconds of one encoding.
//
//   http-encode-baseline PICTURE.jpg [COUNT [QUALITY]]
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PICTURE.jpg [COUNT [QUALITY]]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 500;
  const int quality = argc > 3 ? std::atoi(argv[3]) : 60;
  wxInitializer initializer;
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage picture;
  if (!picture.LoadFile(argv[1], wxBITMAP_TYPE_JPEG)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  picture.SetOption(wxIMAGE_OPTION_QUALITY, quality);
  const std::clock_t start = std::clock();
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    wxMemoryOutputStream out;
    picture.SaveFile(out, wxBITMAP_TYPE_JPEG);
    bytes += out.GetSize();
  }
  const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / count;
  std::printf("width %d\nheight %d\nencode_ms %.4f\nbytes %zu\n", picture.GetWidth(), picture.GetHeight(), ms,
              bytes / (count > 0 ? count : 1));
  return 0;
}
