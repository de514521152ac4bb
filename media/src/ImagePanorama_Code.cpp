/*
 * Turns a series of JPEG images into one labelled JPEG. ComposePanorama chooses the images, reads
 * their sizes from the headers, has PanoramaLayout place them, decodes each into one shared RGB
 * canvas, paints the label strips underneath and encodes the whole. Sizes are read and checked
 * first, because the canvas is allocated from them and the decoder writes straight into it. The
 * label font and its locks outlive a call; the canvas and codec handles belong to a single call.
 */
#include "media/ImagePanorama_Code.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/fs.hpp"
#include "platform/mutex.hpp"

namespace {

constexpr TRgb kGreen{0, 128, 0};
constexpr TRgb kRed{255, 0, 0};
constexpr TRgb kOrange{255, 165, 0};
constexpr int kBytesPerPixel = 3;  // TJPF_RGB

const char* const kFontLocations[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  // Debian, Ubuntu
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",           // Fedora
    "/usr/share/fonts/TTF/DejaVuSans.ttf",              // Arch
};

// Owns a TurboJPEG handle, so an exception halfway through decoding or encoding still frees it.
// Copying is forbidden because two owners would destroy the same handle twice.
struct TTurboHandle {
  explicit TTurboHandle(tjhandle lHandle) : Handle(lHandle) {
    // With no handle to ask, the null argument fetches the library's last general error.
    if (!Handle) throw EPanoramaError(std::string("Cannot start the JPEG codec: ") + tjGetErrorStr2(nullptr));
  }
  ~TTurboHandle() { tjDestroy(Handle); }
  TTurboHandle(const TTurboHandle&) = delete;
  TTurboHandle& operator=(const TTurboHandle&) = delete;
  tjhandle Handle;
};

// A plain RGB canvas, row after row without padding.
struct TCanvas {
  int Width = 0;
  int Height = 0;
  std::unique_ptr<uint8_t[]> Pixels;  // left uninitialised: every pixel is written once
  uint8_t* At(int lX, int lY) {
    // The cast widens the product before it can overflow an int. At width 640, pixel (10, 2) lies
    // at (2 * 640 + 10) * 3 = byte 3870.
    return Pixels.get() + (static_cast<size_t>(lY) * Width + lX) * kBytesPerPixel;
  }
  int Pitch() const { return Width * kBytesPerPixel; }
};

// Does not clip: the rectangle must lie inside the canvas. A height of 0 paints nothing, which is
// what the tallest picture gets in ComposePanorama.
void FillRect(TCanvas& pCanvas, int lX, int lY, int lWidth, int lHeight, TRgb lColour) {
  for (int y = lY; y < lY + lHeight; ++y) {
    uint8_t* p = pCanvas.At(lX, y);
    for (int x = 0; x < lWidth; ++x, p += kBytesPerPixel) {
      p[0] = lColour.R;
      p[1] = lColour.G;
      p[2] = lColour.B;
    }
  }
}

// Code points of a UTF-8 text; bytes that do not form one are taken as they are.
std::vector<char32_t> CodePoints(const std::string& lText) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < lText.size();) {
    const auto c = static_cast<unsigned char>(lText[i]);
    // The lead byte's top bits give the length: 0xC5 >> 5 is 6, so two bytes. A byte that cannot
    // lead a sequence counts as one.
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is also taken byte by byte, so the loop below
    // never reads past the end.
    if (length == 1 || i + length > lText.size()) {
      points.push_back(c);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits; each following byte adds six. For C5 82 the mask is
    // 0x1F, and (5 << 6) | 2 gives U+0142.
    char32_t point = c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(lText[i + k]) & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

// The label font, loaded once for the process. FreeType objects are not
// thread-safe, so drawing holds the lock.
class TLabelFont {
 public:
  // This lock covers only the creation. The reference stays valid after it is released, since an
  // instance once set is not replaced.
  static TLabelFont& Instance() {
    static platform::Mutex lock;
    static std::unique_ptr<TLabelFont> instance;
    platform::MutexLock guard(lock);
    if (!instance)
      instance.reset(new TLabelFont(LabelFontPath()));  // a missing font is sought again next time
    return *instance;
  }
  // The face goes before the library that owns it; the other way round, FT_Done_Face would get a
  // face already destroyed.
  ~TLabelFont() {
    if (fFace) FT_Done_Face(fFace);
    if (fLibrary) FT_Done_FreeType(fLibrary);
  }

  // Black text of cell height lHeight, centred in the strip, its top at the
  // strip's top; nothing is drawn outside the strip.
  void Draw(TCanvas& pCanvas, const TPanoramaLabel& lLabel, int lTop, int lHeight) {
    platform::MutexLock guard(fLock);
    // FreeType counts in 1/64 pixel, so a height of 32 is passed as 2048. The cell type fits
    // ascender plus descender into that height, and width 0 keeps the proportions.
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(lHeight) * 64, 0, 0};
    Check(FT_Request_Size(fFace, &request), "set the label size");
    const std::vector<char32_t> points = CodePoints(lLabel.Text);
    // The first pass only adds up the advances, because the text's width must be known before its
    // start can be centred.
    FT_Pos advance = 0;
    for (char32_t point : points) {
      Check(FT_Load_Char(fFace, point, FT_LOAD_DEFAULT), "measure the label");
      advance += fFace->glyph->advance.x;
    }
    // Adding 32, half a pixel, rounds to the nearest: 1000 gives 16. The ascender below adds 63 to
    // round up instead.
    const int textWidth = static_cast<int>((advance + 32) >> 6);
    const int ascender = static_cast<int>((fFace->size->metrics.ascender + 63) >> 6);
    // A strip at 100, 640 wide, with 60 pixels of text starts at 100 + 320 - 30 = 390. Text wider
    // than the strip starts left of it and is clipped on both sides.
    int penX = lLabel.X + lLabel.Width / 2 - textWidth / 2;
    const int baseline = lTop + ascender;
    const int clipLeft = lLabel.X, clipRight = lLabel.X + lLabel.Width;
    const int clipTop = lTop, clipBottom = lTop + lHeight;
    for (char32_t point : points) {
      // Each load overwrites the face's one glyph slot, so the bitmap must be used up before the
      // next character.
      Check(FT_Load_Char(fFace, point, FT_LOAD_RENDER), "draw the label");
      const FT_GlyphSlot glyph = fFace->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        // bitmap_top counts upwards from the baseline while canvas rows count downwards, hence the
        // subtraction.
        const int y = baseline - glyph->bitmap_top + static_cast<int>(row);
        if (y < clipTop || y >= clipBottom) continue;
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const int x = penX + glyph->bitmap_left + static_cast<int>(column);
          if (x < clipLeft || x >= clipRight) continue;
          const unsigned coverage = bitmap.buffer[row * bitmap.pitch + column];
          uint8_t* p = pCanvas.At(x, y);
          // Blends towards black: coverage 0 keeps the background, 255 gives black, and 51 turns a
          // green of 128 into 102.
          for (int k = 0; k < kBytesPerPixel; ++k) p[k] = static_cast<uint8_t>(p[k] * (255 - coverage) / 255);
        }
      }
      penX += static_cast<int>((glyph->advance.x + 32) >> 6);
    }
  }

 private:
  explicit TLabelFont(const std::string& lPath) {
    auto bytes = platform::ReadWholeFile(lPath);
    if (!bytes) throw EPanoramaError("Cannot read the label font " + lPath);
    fBytes = std::move(*bytes);
    Check(FT_Init_FreeType(&fLibrary), "start FreeType");
    Check(FT_New_Memory_Face(fLibrary, reinterpret_cast<const FT_Byte*>(fBytes.data()),
                             static_cast<FT_Long>(fBytes.size()), 0, &fFace),
          "load the label font " + lPath);
  }
  static void Check(FT_Error lError, const std::string& lWhat) {
    if (lError) throw EPanoramaError("Cannot " + lWhat + " (FreeType error " + std::to_string(lError) + ")");
  }

  // Held for the whole of Draw, because the size and the glyph slot belong to the shared face.
  platform::Mutex fLock;
  std::string fBytes;  // the face reads from it
  FT_Library fLibrary = nullptr;
  FT_Face fFace = nullptr;
};

}  // namespace

std::string LabelFontPath() {
  std::string tried;
  for (const char* location : kFontLocations) {
    std::error_code ec;
    // With the error code, a location that cannot be examined counts as absent and the search goes
    // on instead of throwing.
    if (std::filesystem::is_regular_file(location, ec)) return location;
    tried += tried.empty() ? location : std::string(", ") + location;
  }
  throw EPanoramaError("The label font DejaVu Sans is missing (looked for " + tried +
                       "); install the package fonts-dejavu-core");
}

std::vector<int> PanoramaPictures(int lCount) {
  if (lCount <= 0) return {};
  if (lCount == 1) return {0};
  if (lCount == 2) return {0, 1};
  // From three images on the indexes are distinct: 3 gives 0, 1, 2 and 10 gives 0, 5, 9.
  return {0, lCount / 2, lCount - 1};
}

TPanoramaLayout PanoramaLayout(const std::vector<TPictureSize>& lShown) {
  TPanoramaLayout layout;
  if (lShown.empty() || lShown.size() > 3) throw EPanoramaError("A panorama shows one to three pictures");
  for (const TPictureSize& size : lShown) {
    // The width so far is this picture's left edge. Pictures of 640x480 and 800x600 start at 0 and
    // 640, and make a canvas of 1440 by 600 + 32.
    layout.PictureX.push_back(layout.Width);
    layout.Width += size.Width;
    layout.LabelTop = std::max(layout.LabelTop, size.Height);
  }
  layout.Height = layout.LabelTop;
  if (lShown.size() == 1) return layout;
  layout.Height += kPanoramaLabelHeight;
  // Checked before the canvas is made: pictures within the limit each may
  // still add up to gigabytes side by side.
  if (static_cast<int64_t>(layout.Width) * layout.Height > kMaxPicturePixels || layout.Width > kMaxJpegSide ||
      layout.Height > kMaxJpegSide) {
    throw EPanoramaError("A panorama of " + std::to_string(layout.Width) + "x" +
                         std::to_string(layout.Height) + " pixels is larger than allowed");
  }
  // Listed left to right to match the pictures. Red marks the last of two pictures, but the middle
  // one of three.
  const std::vector<std::pair<const char*, TRgb>> labels =
      lShown.size() == 2
          ? std::vector<std::pair<const char*, TRgb>>{{"Przed", kGreen}, {"Po", kRed}}
          : std::vector<std::pair<const char*, TRgb>>{{"Przed", kGreen}, {"Alarm", kRed}, {"Po", kOrange}};
  for (size_t k = 0; k < lShown.size(); ++k) {
    layout.Labels.push_back(
        TPanoramaLabel{labels[k].first, labels[k].second, layout.PictureX[k], lShown[k].Width});
  }
  return layout;
}

TPictureSize JpegSize(const std::string& lJpeg) {
  TTurboHandle decoder(tjInitDecompress());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decoder.Handle, reinterpret_cast<const unsigned char*>(lJpeg.data()),
                          static_cast<unsigned long>(lJpeg.size()), &width, &height, &subsampling,
                          &colourspace) != 0) {
    throw EPanoramaError(std::string("Not a JPEG picture: ") + tjGetErrorStr2(decoder.Handle));
  }
  // Multiplied as 64-bit, since two int sides could overflow. 8192x8192 is exactly the limit and
  // passes.
  if (static_cast<int64_t>(width) * height > kMaxPicturePixels) {
    throw EPanoramaError("A picture of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is larger than allowed");
  }
  return TPictureSize{width, height};
}

std::string ComposePanorama(const std::vector<std::string>& lJpegs, int lQuality) {
  const std::vector<int> shown = PanoramaPictures(static_cast<int>(lJpegs.size()));
  if (shown.empty()) throw EPanoramaError("A panorama needs at least one picture");
  std::vector<TPictureSize> sizes;
  // Runs for a single image too, so bytes that are not a JPEG throw rather than come back
  // unchanged.
  for (int index : shown) sizes.push_back(JpegSize(lJpegs[static_cast<size_t>(index)]));
  if (shown.size() == 1) return lJpegs.front();

  const TPanoramaLayout layout = PanoramaLayout(sizes);
  // Fetched before the canvas is allocated, so a missing font fails before any decoding work.
  TLabelFont& font = TLabelFont::Instance();
  TCanvas canvas;
  canvas.Width = layout.Width;
  canvas.Height = layout.Height;
  canvas.Pixels.reset(new uint8_t[static_cast<size_t>(canvas.Width) * canvas.Height * kBytesPerPixel]);

  // Each picture decodes straight into its place on the canvas.
  TTurboHandle decoder(tjInitDecompress());
  for (size_t k = 0; k < shown.size(); ++k) {
    const std::string& jpeg = lJpegs[static_cast<size_t>(shown[k])];
    const TPictureSize size = sizes[k];
    // The pitch is the canvas's, not the picture's, so each row lands beside its neighbours. Only
    // a fatal error stops the panorama; after a mere warning the decoded pixels are kept.
    if (tjDecompress2(decoder.Handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                      static_cast<unsigned long>(jpeg.size()), canvas.At(layout.PictureX[k], 0), size.Width,
                      canvas.Pitch(), size.Height, TJPF_RGB, 0) != 0 &&
        tjGetErrorCode(decoder.Handle) == TJERR_FATAL) {
      throw EPanoramaError("Cannot decode picture " + std::to_string(shown[k] + 1) + ": " +
                           tjGetErrorStr2(decoder.Handle));
    }
    // Below a shorter picture the canvas stays black.
    FillRect(canvas, layout.PictureX[k], size.Height, size.Width, layout.LabelTop - size.Height, TRgb{});
  }
  for (const TPanoramaLabel& label : layout.Labels) {
    // The strip is filled first because Draw only darkens the pixels already there.
    FillRect(canvas, label.X, layout.LabelTop, label.Width, kPanoramaLabelHeight, label.Colour);
    font.Draw(canvas, label, layout.LabelTop, kPanoramaLabelHeight);
  }

  TTurboHandle encoder(tjInitCompress());
  // Starting from null lets TurboJPEG allocate the buffer itself, which is why tjFree must release
  // it on both paths.
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  if (tjCompress2(encoder.Handle, canvas.Pixels.get(), canvas.Width, canvas.Pitch(), canvas.Height, TJPF_RGB,
                  &output, &outputSize, TJSAMP_420, lQuality, 0) != 0) {
    tjFree(output);
    throw EPanoramaError(std::string("Cannot encode the panorama: ") + tjGetErrorStr2(encoder.Handle));
  }
  std::string result(reinterpret_cast<const char*>(output), outputSize);
  tjFree(output);
  return result;
}
