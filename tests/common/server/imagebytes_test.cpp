// Content types from first bytes and image sizes from GIF and JPEG headers,
// held against `file` where it agrees and checked by hand where this system
// deliberately differs; images made with netpbm and by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/server/contenttypeguesser.h"
#include "common/server/editstub.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace imagebytestest {
namespace {

// Runs a shell command through popen and collects all of its standard output. If popen fails it
// returns an empty string, so the comparisons that follow fail instead of the test crashing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class ImageBytes : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary ofstream closes at the end of this statement. That flushes the bytes before
    // the path is returned and handed to `file`.
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A netpbm image of w x h: "gif" or "jpeg".
  std::string netpbm(const std::string& kind, int w, int h) {
    // The name includes the kind and both sizes, so images of different shapes never overwrite
    // each other in the temporary directory.
    const std::string name = kind + std::to_string(w) + "x" + std::to_string(h);
    const std::string make = "ppmmake rgb:40/80/c0 " + std::to_string(w) + " " + std::to_string(h);
    // Tool errors are discarded. If the netpbm tools are missing, read returns no bytes and the
    // expectations that follow fail.
    run(make + (kind == "gif" ? " | ppmtogif" : " | pnmtojpeg") + " > " + path(name) +
        " 2>/dev/null");
    return read(name);
  }
  std::string fileType(const std::string& name) { return run("file -b --mime-type " + path(name)); }
  std::string fileSays(const std::string& name) { return run("file -b " + path(name)); }

  zrtest::TempDir dir_;
};

// Every call is expected to report success, even when the guesser falls back to a default type.
// Type and encoding come back as one pair so a single comparison checks both.
std::pair<std::string, std::string> guess(const std::string& bytes, const char* docType) {
  RString type, encoding;
  EXPECT_TRUE(ContentTypeGuesser::instance()->guess(bytes.data(), static_cast<int>(bytes.size()),
                                                    docType, type, encoding));
  return {zrtest::str(type), zrtest::str(encoding)};
}

// Each int is truncated to a char. This lets the tests write NUL and high bytes that a string
// literal would cut off or make awkward.
std::string bin(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Each case is written to a file and checked twice: once against `file --mime-type`, once against
// the guesser. The vrml and compressed cases expect the two to differ, because the guesser takes
// its type from the document type and reports compression only as the encoding.
TEST_F(ImageBytes, TypesAgreeWithFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* docType;
    const char* fileType;  // what `file --mime-type` says
    const char* type;
    const char* encoding;
  } cases[] = {
      {"gif87", "GIF87a" + bin({0x40, 1, 0xc8, 0, 0x80, 0, 0}), "Image", "image/gif", "image/gif",
       ""},
      {"gif89", "GIF89a" + bin({0x40, 1, 0xc8, 0, 0x80, 0, 0}), "Image", "image/gif", "image/gif",
       ""},
      {"jfif", netpbm("jpeg", 32, 16), "Image", "image/jpeg", "image/jpeg", ""},
      {"tiffII", "II*" + bin({0, 8, 0, 0, 0}), "Image", "image/tiff", "image/tiff", ""},
      {"tiffMM", "MM" + bin({0, '*', 0, 0, 0, 8}), "Image", "image/tiff", "image/tiff", ""},
      {"ps", "%!PS-Adobe-3.0\n", "PostScript", "application/postscript", "application/postscript",
       ""},
      {"wav", "RIFF" + bin({0x24, 0, 0, 0}) + "WAVEfmt " + bin({0x10, 0, 0, 0}), "Sound",
       "audio/x-wav", "audio/x-wav", ""},
      {"avi", "RIFF" + bin({0x24, 0, 0, 0}) + "AVI LIST", "Movie", "video/x-msvideo",
       "video/x-msvideo", ""},
      {"vrml", "#VRML V2.0 utf8\n", "Scene", "model/vrml", "x-world/x-vrml", ""},
      {"gz", run("echo hi | gzip -c | od -An -v -tx1"), "PostScript", "application/gzip",
       "application/postscript", "x-gzip"},
      {"gzscene", "", "Scene", "application/gzip", "x-world/x-vrml", "x-gzip"},
      {"z", bin({0x1f, 0x9d, 0x90, 'h', 'e', 'l', 'l', 'o'}), "Scene", "application/x-compress",
       "x-world/x-vrml", "x-compress"},
  };
  // gzip bytes from the tool itself.
  run("echo hi | gzip -c > " + path("gzbytes"));
  // Indexes 9 and 10 are the "gz" and "gzscene" cases. Their bytes are replaced with real gzip
  // output here, so these indexes must follow any reordering of the table.
  cases[9].bytes = read("gzbytes");
  cases[10].bytes = read("gzbytes");
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    EXPECT_EQ(fileType(c.name), c.fileType) << c.name;
    EXPECT_EQ(guess(c.bytes, c.docType),
              std::make_pair(std::string(c.type), std::string(c.encoding)))
        << c.name;
  }
}

// `file` is not consulted here. These cases pin down where the guesser differs from it and what
// each document type falls back to: Image gives octet-stream, Sound gives audio/basic, Movie gives
// video/mpeg, Scene gives x-world/x-sdf, and PostScript gives postscript. An unknown or wrongly
// cased type name gives octet-stream. Gzip and compress encodings are reported only when their
// bytes come first.
TEST(ContentTypeGuesser, DeliberateDifferencesAndDefaults) {
  struct Case {
    std::string bytes;
    const char* docType;
    const char* type;
    const char* encoding;
  } cases[] = {
      // Exif JPEG without "JFIF" at bytes 6-9.
      {bin({0xff, 0xd8, 0xff, 0xe1, 0, 0x10}) + "Exif" + bin({0, 0}), "Image",
       "application/octet-stream", ""},
      {"II am text", "Image", "image/tiff", ""},
      {"MMMM", "Image", "image/tiff", ""},
      {"GIF89a", "Image", "image/gif", ""},
      {"GIF8", "Image", "application/octet-stream", ""},
      {"RIFF1234WAVE", "Sound", "audio/x-wav", ""},
      {"RIFF1234", "Sound", "audio/basic", ""},  // "WAVE" would lie past the bytes
      {"RIFF1234WAV", "Sound", "audio/basic", ""},
      {"GIF89a", "Sound", "audio/basic", ""},
      {"RIFF1234AVI ", "Movie", "video/x-msvideo", ""},
      {"", "Movie", "video/mpeg", ""},
      {"plain text", "Scene", "x-world/x-sdf", ""},
      {"#VRM", "Scene", "x-world/x-sdf", ""},
      {"plain text", "PostScript", "application/postscript", ""},
      {bin({0x1f, 0x8b}), "PostScript", "application/postscript", "x-gzip"},
      {"%!" + bin({0x1f, 0x8b}), "PostScript", "application/postscript", ""},
      {bin({0x1f, 0x9d}), "PostScript", "application/postscript", "x-compress"},
      {"GIF89a", "Text", "application/octet-stream", ""},
      {"GIF89a", "image", "application/octet-stream", ""},  // the type name is exact
  };
  for (const Case& c : cases)
    EXPECT_EQ(guess(c.bytes, c.docType),
              std::make_pair(std::string(c.type), std::string(c.encoding)))
        << c.docType << " " << c.bytes;
  // Only the given length counts.
  RString type, encoding;
  // With a length of 5 only "GIF89" is examined. That fails the GIF test just as the four-byte
  // "GIF8" case does, even though the string holds the sixth byte.
  ContentTypeGuesser::instance()->guess("GIF89a", 5, "Image", type, encoding);
  EXPECT_EQ(zrtest::str(type), "application/octet-stream");
}

// A failed size reading is turned into (-1, -1), so failures and sizes compare in one expectation.
std::pair<int, int> size(const std::string& bytes) {
  int w = -1, h = -1;
  if (!imageSizeOfData(bytes.data(), static_cast<int>(bytes.size()), w, h)) return {-1, -1};
  return {w, h};
}

TEST_F(ImageBytes, SizesOfNetpbmImagesAreThoseFilePrints) {
  for (const char* kind : {"gif", "jpeg"}) {
    // The 300 x 1025 image has a height above 1024. This checks that the size still comes from the
    // header even when the data is cut to 1024 bytes.
    for (auto wh : {std::make_pair(320, 200), std::make_pair(1, 1), std::make_pair(300, 1025)}) {
      const std::string bytes = netpbm(kind, wh.first, wh.second);
      const std::string name = std::string(kind) + "-file";
      write(name, bytes);
      // `file` prints GIF sizes with spaces around the "x" and JPEG sizes without them.
      const std::string dims = std::to_string(wh.first) +
                               (std::string(kind) == "gif" ? " x " : "x") +
                               std::to_string(wh.second);
      EXPECT_NE(fileSays(name).find(dims), std::string::npos) << fileSays(name);
      // Only the first 1024 bytes are read from the cache server.
      EXPECT_EQ(size(bytes.substr(0, 1024)), wh) << kind << " " << dims;
    }
  }
}

// A JPEG start, a JFIF APP0 segment of length 16, then the given segments.
std::string jpeg(const std::string& segments) {
  // The APP0 length of 16 counts its own two length bytes, the four bytes of "JFIF" and the ten
  // bytes after it (2 + 4 + 10). The whole prefix is 20 bytes.
  return bin({0xff, 0xd8, 0xff, 0xe0, 0, 16}) + "JFIF" + bin({0, 1, 1, 0, 0, 1, 0, 1, 0, 0}) +
         segments;
}
std::string sof(int marker, int h, int w) {
  // The frame header length of 17 is 2 length bytes, 1 precision byte, 2 bytes each of height and
  // width (big-endian, height first), a component count of 3, and 3 × 3 component bytes: 2 + 1 + 2
  // + 2 + 1 + 9.
  return bin({0xff, marker, 0, 17, 8, h >> 8, h & 0xff, w >> 8, w & 0xff, 3, 1, 0x22, 0, 2, 0x11, 1,
              3, 0x11, 1});
}
std::string segment(int marker, int length) {
  // The length includes its own two bytes, so `length - 2` filler bytes follow. For example,
  // segment(0xda, 12) is 4 + 10 = 14 bytes. A length below 2 cannot be built.
  return bin({0xff, marker, length >> 8, length & 0xff}) + std::string(length - 2, '\x55');
}

TEST_F(ImageBytes, JpegFrameHeaders) {
  // Quantization and Huffman segments come before the frame header. With a scan and end-of-image
  // appended, this is a file that `file` itself reports as 320x200.
  const std::string dhtFirst = jpeg(segment(0xdb, 67) + segment(0xc4, 31) + sof(0xc0, 200, 320));
  write("dht", dhtFirst + segment(0xda, 12) + bin({0xff, 0xd9}));
  EXPECT_NE(fileSays("dht").find("320x200"), std::string::npos) << fileSays("dht");
  struct Case {
    const char* what;
    std::string bytes;
    std::pair<int, int> size;
  } cases[] = {
      {"SOF0 after APP0", jpeg(sof(0xc0, 200, 320)), {320, 200}},
      {"progressive SOF2", jpeg(sof(0xc2, 7, 9)), {9, 7}},
      {"Huffman and arithmetic tables before the frame are passed over",
       jpeg(segment(0xc4, 31) + segment(0xcc, 6) + segment(0xc8, 4) + sof(0xc1, 200, 320)),
       {320, 200}},
      {"DHT first, as `file` reads it", dhtFirst, {320, 200}},
      {"the frame header past byte 1024 is not seen",
       jpeg(segment(0xe1, 1100) + sof(0xc0, 200, 320)).substr(0, 1024),
       {-1, -1}},
      {"start of scan before any frame", jpeg(segment(0xda, 12) + sof(0xc0, 1, 1)), {-1, -1}},
      {"end of image before any frame", jpeg(bin({0xff, 0xd9}) + sof(0xc0, 1, 1)), {-1, -1}},
      {"not a marker", jpeg(bin({0x00, 0xc0, 0, 17, 8, 0, 1, 0, 1})), {-1, -1}},
      {"frame header ending with the data", jpeg(sof(0xc0, 200, 320).substr(0, 9)), {320, 200}},
      {"frame header one byte short", jpeg(sof(0xc0, 200, 320).substr(0, 8)), {-1, -1}},
      {"Exif without JFIF",
       bin({0xff, 0xd8, 0xff, 0xe1, 0, 16}) + "Exif" + std::string(10, '\0') + sof(0xc0, 2, 2),
       {-1, -1}},
      {"GIF", "GIF89a" + bin({0x40, 1, 0xc8, 0}), {320, 200}},
      {"GIF header cut short", "GIF89a" + bin({0x40, 1, 0xc8}), {-1, -1}},
      {"TIFF has no size here", "II*" + bin({0, 8, 0, 0, 0, 0, 0}), {-1, -1}},
  };
  // Worked cut-offs from the cases above. In the "past byte 1024" case, the 20-byte prefix plus an
  // APP1 of 2 + 1100 bytes puts the frame header at offset 1122, beyond the cut. Keeping 9 bytes
  // of a frame header reaches the low byte of the width, so the size is read. Keeping 8 bytes
  // loses that byte and fails.
  for (const Case& c : cases) EXPECT_EQ(size(c.bytes), c.size) << c.what;
}

}  // namespace
}  // namespace imagebytestest
