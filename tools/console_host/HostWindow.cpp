/*
 * Opens a plain X11 window and turns what it shows into a PNG when KESTROW_HOST_X11 is defined;
 * otherwise the same names exist, but the constructor and the encoder throw. SavePng reads the
 * window's pixels from the X server, scales them to packed RGB bytes and passes these to
 * EncodePng, which deflates the rows with zlib and wraps them in PNG chunks. The display
 * connection, window id and fixed size live in TImpl, filled by the constructor and used until the
 * destructor closes the connection.
 */
#include "HostWindow.hpp"

#include <fstream>
#include <stdexcept>

#if defined(KESTROW_HOST_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>
#endif

namespace host {

#if defined(KESTROW_HOST_X11)

namespace {

// Highest byte first, as PNG stores its integers: 694 (0x2B6) becomes 00 00 02 B6.
void Put32(std::string& pOut, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) pOut += static_cast<char>((v >> s) & 0xFF);
}

void Chunk(std::string& pOut, const char* lType, const std::string& lData) {
  Put32(pOut, static_cast<uint32_t>(lData.size()));
  // The CRC covers type and data but not the length, so the two are joined before it is taken.
  const std::string lBody = std::string(lType, 4) + lData;
  pOut += lBody;
  Put32(pOut, static_cast<uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(lBody.data()), static_cast<uInt>(lBody.size()))));
}

// A channel of a pixel from its mask, scaled to 8 bits.
uint8_t Channel(unsigned long lPixel, unsigned long lMask) {
  // Without this return the loop below would never find a set bit.
  if (lMask == 0) return 0;
  int lShift = 0;
  while (!((lMask >> lShift) & 1)) ++lShift;
  const unsigned long lMax = lMask >> lShift;
  // A 16-bit display's red mask 0xF800 gives shift 11 and maximum 31, so a red of 16 becomes 16 *
  // 255 / 31 = 131 and 31 becomes 255.
  return static_cast<uint8_t>(((lPixel & lMask) >> lShift) * 255 / lMax);
}

}  // namespace

std::string EncodePng(int lWidth, int lHeight, const std::string& lRgb) {
  // The signs are tested first, so the casts cannot turn a negative size into a huge one; the
  // exact length keeps every row copy below within lRgb.
  if (lWidth <= 0 || lHeight <= 0 || lRgb.size() != static_cast<size_t>(lWidth) * lHeight * 3)
    throw std::runtime_error("a PNG needs width x height x 3 bytes");
  std::string lRows;  // every row after its filter byte (0: none)
  lRows.reserve(lRgb.size() + static_cast<size_t>(lHeight));
  for (int y = 0; y < lHeight; ++y) {
    lRows += '\0';
    lRows.append(lRgb, static_cast<size_t>(y) * lWidth * 3, static_cast<size_t>(lWidth) * 3);
  }
  // lSize goes in as the room available and comes back as the bytes used, hence the resize
  // afterwards.
  uLongf lSize = compressBound(static_cast<uLong>(lRows.size()));
  std::string lDeflated(lSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(lDeflated.data()), &lSize,
                reinterpret_cast<const Bytef*>(lRows.data()), static_cast<uLong>(lRows.size()), 9) != Z_OK)
    throw std::runtime_error("zlib could not compress the picture");
  lDeflated.resize(lSize);
  std::string lPng = "\x89PNG\r\n\x1a\n";
  std::string lHeader;
  Put32(lHeader, static_cast<uint32_t>(lWidth));
  Put32(lHeader, static_cast<uint32_t>(lHeight));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  lHeader += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  Chunk(lPng, "IHDR", lHeader);
  Chunk(lPng, "IDAT", lDeflated);
  Chunk(lPng, "IEND", "");
  return lPng;
}

struct THostWindow::TImpl {
  Display* Dpy = nullptr;
  Window Win = 0;
  int Width = 0, Height = 0;
};

THostWindow::THostWindow(int lWidth, int lHeight) : fImpl(std::make_unique<TImpl>()) {
  fImpl->Dpy = XOpenDisplay(nullptr);
  if (!fImpl->Dpy) throw std::runtime_error("no X display (DISPLAY) for the host's window");
  fImpl->Width = lWidth;
  fImpl->Height = lHeight;
  const int lScreen = DefaultScreen(fImpl->Dpy);
  fImpl->Win = XCreateSimpleWindow(fImpl->Dpy, RootWindow(fImpl->Dpy, lScreen), 0, 0,
                                   static_cast<unsigned>(lWidth), static_cast<unsigned>(lHeight), 0,
                                   BlackPixel(fImpl->Dpy, lScreen), WhitePixel(fImpl->Dpy, lScreen));
  XStoreName(fImpl->Dpy, fImpl->Win, "console_host");
  XMapWindow(fImpl->Dpy, fImpl->Win);
  // Waits until the server has created and mapped the window, so its id is valid for other X
  // clients once the constructor returns.
  XSync(fImpl->Dpy, False);
}

THostWindow::~THostWindow() {
  // The window goes first, since destroying it needs the open connection.
  XDestroyWindow(fImpl->Dpy, fImpl->Win);
  XCloseDisplay(fImpl->Dpy);
}

uint32_t THostWindow::Id() const { return static_cast<uint32_t>(fImpl->Win); }

void THostWindow::SavePng(const std::string& lPath) const {
  XSync(fImpl->Dpy, False);
  XImage* lImage = XGetImage(fImpl->Dpy, fImpl->Win, 0, 0, static_cast<unsigned>(fImpl->Width),
                             static_cast<unsigned>(fImpl->Height), AllPlanes, ZPixmap);
  if (!lImage) throw std::runtime_error("the host's window could not be read");
  std::string lRgb;
  lRgb.reserve(static_cast<size_t>(fImpl->Width) * fImpl->Height * 3);
  for (int y = 0; y < fImpl->Height; ++y)
    for (int x = 0; x < fImpl->Width; ++x) {
      const unsigned long p = XGetPixel(lImage, x, y);
      lRgb += static_cast<char>(Channel(p, lImage->red_mask));
      lRgb += static_cast<char>(Channel(p, lImage->green_mask));
      lRgb += static_cast<char>(Channel(p, lImage->blue_mask));
    }
  XDestroyImage(lImage);
  std::ofstream lOut(lPath, std::ios::binary);
  lOut << EncodePng(fImpl->Width, fImpl->Height, lRgb);
  // A failed open makes the write above do nothing and leaves the stream failed, so this one test
  // covers opening, writing and flushing.
  if (!lOut.flush()) throw std::runtime_error("cannot write " + lPath);
}

#else

// The unique_ptr needs a complete type to destroy, even though the constructor below always throws
// and no object comes to exist.
struct THostWindow::TImpl {};

std::string EncodePng(int, int, const std::string&) {
  throw std::runtime_error("this build of console_host writes no PNG (no X11)");
}
THostWindow::THostWindow(int, int) {
  throw std::runtime_error("this build of console_host has no X11 window");
}
THostWindow::~THostWindow() = default;
uint32_t THostWindow::Id() const { return 0; }
void THostWindow::SavePng(const std::string&) const {}

#endif

}  // namespace host
