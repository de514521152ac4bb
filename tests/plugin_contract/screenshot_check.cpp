// screenshot_check FILE WIDTH HEIGHT: exit 0 when the PNG FILE is WIDTH x
// HEIGHT and shows live video of rtsp_sim's channel 1 (its colour bars in the
// picture), 1 with the reason on stderr otherwise.
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera_plugin/ColourBars.hpp"

namespace {

int Fail(const std::string& lWhy) {
  std::fprintf(stderr, "screenshot_check: %s\n", lWhy.c_str());
  return 1;
}

// Neither the black around the picture nor the form's $D3D3D3.
bool InPicture(QRgb p) {
  const bool lBlack = qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40;
  const bool lForm = qRed(p) == 0xD3 && qGreen(p) == 0xD3 && qBlue(p) == 0xD3;
  return !lBlack && !lForm;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: screenshot_check FILE WIDTH HEIGHT");
  QImage lImage;
  if (!lImage.load(QString::fromLocal8Bit(argv[1]), "PNG"))
    return Fail(std::string("cannot read ") + argv[1]);
  lImage = lImage.convertToFormat(QImage::Format_RGB32);
  const int lWidth = std::atoi(argv[2]), lHeight = std::atoi(argv[3]);
  if (lImage.width() != lWidth || lImage.height() != lHeight)
    return Fail("the picture is " + std::to_string(lImage.width()) + "x" + std::to_string(lImage.height()) +
                ", the screen " + std::to_string(lWidth) + "x" + std::to_string(lHeight));
  // The video's picture: the box around what is neither black nor the form.
  int x0 = lWidth, y0 = lHeight, x1 = -1, y1 = -1;
  for (int y = 0; y < lHeight; ++y)
    for (int x = 0; x < lWidth; ++x)
      if (InPicture(lImage.pixel(x, y))) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return Fail("nothing but black and the form's colour: no video");
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (w < lWidth / 2 && h < lHeight / 2)
    return Fail("the picture (" + std::to_string(w) + "x" + std::to_string(h) + ") does not fill the screen");
  const std::string lWrong =
      ColourBarsMismatch(lImage.constScanLine(y0) + x0 * 4, w, h, static_cast<int>(lImage.bytesPerLine()));
  if (!lWrong.empty())
    return Fail("no live video of the colour bars in " + std::to_string(w) + "x" + std::to_string(h) +
                " at " + std::to_string(x0) + "," + std::to_string(y0) + ": " + lWrong);
  std::printf("screenshot_check: %dx%d, the colour bars in the %dx%d picture at %d,%d\n", lWidth, lHeight, w,
              h, x0, y0);
  return 0;
}
