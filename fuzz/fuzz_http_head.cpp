// Fuzz target: any bytes read as an HTTP request head, then taken apart as
// the snapshot server does: request line, snapshot parameters, the file a
// path names, credentials of the header lines and the trace of each line.
// Nothing may read or write outside its buffers, and the limits must hold:
// lines and head within their sizes, picture sides and quality within
// bounds, no file name that leaves the html folder, no credential in a
// trace line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dvrHttpHeadReader head;
  std::size_t fed = 0;
  for (; fed < size && head.state() == dvrHttpHeadReader::State::reading; ++fed)
    head.feed(static_cast<char>(data[fed]));
  if (fed > static_cast<std::size_t>(dvrHTTP_MAX_HEAD) + 1) std::abort();
  if (head.requestLine().size() > dvrHttpHeadReader::kMaxLine) std::abort();

  const dvrHttpRequestLine request = dvrHttpSplitRequestLine(head.requestLine());
  if (const auto shot = dvrHttpParseSnapshot(request.path)) {
    if (shot->width < 1 || shot->width > dvrHTTP_MAX_SIDE || shot->height < 1 || shot->height > dvrHTTP_MAX_SIDE)
      std::abort();
    if (shot->quality < 1 || shot->quality > 100 || shot->camera < 0) std::abort();
  }
  if (const auto file = dvrHttpRelativeFile(request.path)) {
    const std::string& name = *file;
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
      std::abort();
    // No segment may be "." or "..".
    std::size_t at = 0;
    while (at <= name.size()) {
      std::size_t end = name.find('/', at);
      if (end == std::string::npos) end = name.size();
      const std::string_view segment(name.data() + at, end - at);
      if (segment.empty() || segment == "." || segment == "..") std::abort();
      at = end + 1;
    }
  }
  dvrHttpTraceLine(head.requestLine());
  for (const std::string& line : head.headers()) {
    if (line.size() > dvrHttpHeadReader::kMaxLine) std::abort();
    const std::string shown = dvrHttpTraceLine(line);
    // A line that carries credentials is shown as its name and "****" only.
    if (dvrHttpBasicCredentials(line) && (shown.size() < 5 || shown.compare(shown.size() - 5, 5, " ****") != 0 ||
                                          shown.size() > line.find(':') + 6))
      std::abort();
  }
  return 0;
}
