// Text against the running server: PolyText and ImageText of libxcb in fonts of the font directory, and xfd
// and xterm, compared pixel by pixel with the glyph bitmaps of the PCF files themselves, both in our
// GetImage and on the Xvfb screen where Wine shows what GDI drew.
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "font_server_peer.h"
#include "pcf_file.h"
#include "quillon_pictures.h"
#include "quillon_server.h"

namespace {

using namespace quillon_test;

using PcfGlyphs = quillon_test::PcfFile;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The PCF file of a font name in a font directory, through fonts.ali and fonts.dir; "" when there is none.
std::string FontFile(const std::string& directory, std::string name) {
  name = Lower(name);
  for (const std::string& line : Lines(ReadAll(directory + "/fonts.ali"))) {
    size_t space = line.find_first_of(" \t");
    if (space != std::string::npos && line[0] != '!' && Lower(line.substr(0, space)) == name)
      name = Lower(Trim(line.substr(space)));
  }
  for (const std::string& line : Lines(ReadAll(directory + "/fonts.dir"))) {
    size_t space = line.find(' ');
    if (space != std::string::npos && Lower(Trim(line.substr(space + 1))) == name)
      return directory + "/" + line.substr(0, space);
  }
  return "";
}

// Which pixels of a rectangle text inks.
struct InkMask {
  int width = 0, height = 0;
  std::vector<uint8_t> set;
  InkMask(int w, int h) : width(w), height(h), set(static_cast<size_t>(w) * h, 0) {}
  bool At(int x, int y) const { return set[static_cast<size_t>(y) * width + x] != 0; }
  void Mark(int x, int y) {
    if (x >= 0 && x < width && y >= 0 && y < height) set[static_cast<size_t>(y) * width + x] = 1;
  }
  int Count() const { return static_cast<int>(std::count(set.begin(), set.end(), 1)); }
};

// Inks the characters with their baseline starting at (x, y); the x after them.
int InkText(InkMask* mask, const PcfGlyphs& font, int x, int y, const std::vector<unsigned>& codes) {
  for (unsigned code : codes) {
    const PcfGlyphs::Glyph* g = font.Find(code);
    if (!g) {
      ADD_FAILURE() << "the test uses character " << code << ", which the font does not have";
      continue;
    }
    for (int gy = 0; gy < g->Rows(); ++gy)
      for (int gx = 0; gx < g->Columns(); ++gx)
        if (g->Ink(gx, gy)) mask->Mark(x + g->left + gx, y - g->ascent + gy);
    x += g->width;
  }
  return x;
}

std::vector<unsigned> Codes(const std::string& text) {
  std::vector<unsigned> codes;
  for (unsigned char c : text) codes.push_back(c);
  return codes;
}

int TextWidth(const PcfGlyphs& font, const std::vector<unsigned>& codes) {
  int width = 0;
  for (unsigned code : codes)
    if (const PcfGlyphs::Glyph* g = font.Find(code)) width += g->width;
  return width;
}

// The differing pixels of two pictures of one size, with the first few for a failure message.
struct Comparison {
  int differing = 0;
  std::string first;
};
Comparison Compare(const Picture& got, const Picture& want) {
  Comparison result;
  if (got.width != want.width || got.height != want.height) {
    result.differing = want.width * want.height;
    result.first = "no picture of " + std::to_string(want.width) + "x" + std::to_string(want.height);
    return result;
  }
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (got.At(x, y) != want.At(x, y) && ++result.differing <= 5) {
        char line[96];
        std::snprintf(line, sizeof line, " (%d,%d) %06x not %06x", x, y, got.At(x, y), want.At(x, y));
        result.first += line;
      }
  return result;
}

// Places where a glyph's ink box shows in a picture: its set bits in fg and its clear bits in bg.
int CountOccurrences(const Picture& picture, const PcfGlyphs::Glyph& g, uint32_t fg, uint32_t bg) {
  int found = 0;
  for (int y = 0; y + g.Rows() <= picture.height; ++y)
    for (int x = 0; x + g.Columns() <= picture.width; ++x) {
      bool match = true;
      for (int gy = 0; match && gy < g.Rows(); ++gy)
        for (int gx = 0; match && gx < g.Columns(); ++gx)
          match = picture.At(x + gx, y + gy) == (g.Ink(gx, gy) ? fg : bg);
      found += match;
    }
  return found;
}

// Places where a run of characters shows as one line of text: every cell's pixels, ink or not.
int CountTextOccurrences(const Picture& picture, const PcfGlyphs& font, const std::vector<unsigned>& codes, uint32_t fg,
                         uint32_t bg) {
  int width = TextWidth(font, codes), height = font.ascent + font.descent;
  InkMask mask(width, height);
  InkText(&mask, font, 0, font.ascent, codes);
  int found = 0;
  for (int y = 0; y + height <= picture.height; ++y)
    for (int x = 0; x + width <= picture.width; ++x) {
      bool match = true;
      for (int my = 0; match && my < height; ++my)
        for (int mx = 0; match && mx < width; ++mx) match = picture.At(x + mx, y + my) == (mask.At(mx, my) ? fg : bg);
      found += match;
    }
  return found;
}

// One PolyText8 item of characters after a horizontal move.
void AddTextItem(std::vector<uint8_t>* items, int8_t delta, const std::string& text) {
  items->push_back(static_cast<uint8_t>(text.size()));
  items->push_back(static_cast<uint8_t>(delta));
  items->insert(items->end(), text.begin(), text.end());
}

class QuillonText : public quillon_test::PictureTest {
 protected:
  static constexpr uint32_t kMarker = 0x12AB5C;  // a colour no client here draws
  static constexpr uint32_t kPaper = 0xFFFFFF, kFg = 0xC02040, kBg = 0x2090E0;
  // Not on a multiple of the patterns' sizes, so that a pattern aligned to the screen instead of the window shows.
  static constexpr int kLeft = 41, kTop = 31, kWidth = 320, kHeight = 120;

  void SetUp() override {
    PictureTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FindRootOrigin()) << "our root window does not show on the Xvfb screen";
  }
  static std::string FontDir() { return Runtime() + "/fonts/misc"; }

  // The glyphs of a font name, from the PCF file that the font directory gives for it.
  static PcfGlyphs Glyphs(const std::string& name) {
    PcfGlyphs glyphs;
    std::string file = FontFile(FontDir(), name);
    EXPECT_FALSE(file.empty()) << "no file for " << name << " in " << FontDir();
    EXPECT_TRUE(glyphs.Load(file) && glyphs.LoadGlyphs()) << file;
    return glyphs;
  }

  xcb_connection_t* c() { return ours_.get(); }

  // A mapped override-redirect window of one colour on our server, on top of everything.
  xcb_window_t SolidWindow(int x, int y, int width, int height, uint32_t colour) {
    const xcb_screen_t* screen = FirstScreen(c());
    xcb_window_t window = xcb_generate_id(c());
    uint32_t values[2] = {AllocPixel(c(), colour), 1u};
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c(), window);
    RoundTrip(c());
    return window;
  }

  // The whole Xvfb screen.
  Picture WholeScreen() {
    const xcb_screen_t* s = FirstScreen(screen_.get());
    return ReadPicture(screen_.get(), s->root, 0, 0, s->width_in_pixels, s->height_in_pixels);
  }

  // The Xvfb position of our root window's origin, from a marker window at 0,0.
  bool FindRootOrigin() {
    xcb_window_t marker = SolidWindow(0, 0, 6, 6, kMarker);
    Found found;
    for (int waited = 0; waited <= 10000 && !(found.width == 6 && found.height == 6); waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      found = FindColour(WholeScreen(), kMarker);
    }
    xcb_destroy_window(c(), marker);
    RoundTrip(c());
    rootX_ = found.x, rootY_ = found.y;
    return found.count == 36;
  }

  // What Xvfb shows of a rectangle of our root window, once it shows the wanted picture or the time is up.
  Picture Shown(int x, int y, const Picture& want, int timeoutMs = 5000) {
    Picture shown;
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
      shown =
          ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX_ + x, rootY_ + y, want.width, want.height);
      if (shown.pixels == want.pixels) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shown;
  }

  // The canvas window of a test: white, at kLeft, kTop, with a GC for text in the foreground and background.
  void MakeCanvas() {
    canvas_ = SolidWindow(kLeft, kTop, kWidth, kHeight, kPaper);
    gc_ = xcb_generate_id(c());
    uint32_t values[3] = {AllocPixel(c(), kFg), AllocPixel(c(), kBg), 0};
    xcb_create_gc(c(), gc_, canvas_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  }

  xcb_font_t OpenFont(const std::string& name) {
    xcb_font_t font = xcb_generate_id(c());
    xcb_void_cookie_t cookie = xcb_open_font_checked(c(), font, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_generic_error_t* error = xcb_request_check(c(), cookie);
    EXPECT_EQ(nullptr, error) << "OpenFont " << name;
    free(error);
    return font;
  }
  void UseFont(xcb_font_t font) { xcb_change_gc(c(), gc_, XCB_GC_FONT, &font); }

  // The canvas as our GetImage (of the canvas, or of the root where other windows cover it) and the Xvfb
  // screen show it, each compared with the wanted picture.
  void ExpectCanvas(const Picture& want, const std::string& what, bool fromRoot = false) {
    ASSERT_TRUE(RoundTrip(c()));
    Picture read = fromRoot ? ReadPicture(c(), FirstScreen(c())->root, kLeft, kTop, kWidth, kHeight)
                            : ReadPicture(c(), canvas_, 0, 0, kWidth, kHeight);
    Comparison inRead = Compare(read, want);
    Picture shown = Shown(kLeft, kTop, want);
    Comparison onScreen = Compare(shown, want);
    EXPECT_EQ(0, inRead.differing) << what << ": GetImage differs at" << inRead.first;
    EXPECT_EQ(0, onScreen.differing) << what << ": the screen differs at" << onScreen.first;
    if (inRead.differing || onScreen.differing) {
      std::string name = what;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '-');
      SavePicture(read, workDir + "/" + name + "-read.ppm");
      SavePicture(shown, workDir + "/" + name + "-shown.ppm");
      SavePicture(want, workDir + "/" + name + "-wanted.ppm");
    }
  }

  // PolyText8 at y and ImageText8 60 pixels lower in the GC's font show the glyphs in the GC's colours.
  void ExpectTextInGlyphs(const PcfGlyphs& glyphs, const std::string& text, int y, const std::string& what,
                          int minimumInk = 300) {
    ClearCanvas();
    std::vector<uint8_t> items;
    AddTextItem(&items, 0, text);
    xcb_poly_text_8(c(), canvas_, gc_, 4, static_cast<int16_t>(y), static_cast<uint32_t>(items.size()), items.data());
    int imageY = y + 60;
    xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), canvas_, gc_, 6, static_cast<int16_t>(imageY),
                     text.c_str());
    Picture want = Filled(kPaper);
    FillBox(&want, 6, imageY - glyphs.ascent, TextWidth(glyphs, Codes(text)), glyphs.ascent + glyphs.descent, kBg);
    InkMask ink(kWidth, kHeight);
    InkText(&ink, glyphs, 4, y, Codes(text));
    InkText(&ink, glyphs, 6, imageY, Codes(text));
    ASSERT_GT(ink.Count(), minimumInk);
    Apply(&want, ink, [](uint32_t) { return kFg; });
    ExpectCanvas(want, what);
  }

  // The canvas back to paper.
  void ClearCanvas() {
    xcb_clear_area(c(), 0, canvas_, 0, 0, 0, 0);
    RoundTrip(c());
  }

  static Picture Filled(uint32_t colour) {
    Picture p;
    p.width = kWidth, p.height = kHeight;
    p.pixels.assign(static_cast<size_t>(kWidth) * kHeight, colour);
    return p;
  }
  // The picture with inked pixels changed by a function of what they were.
  static void Apply(Picture* p, const InkMask& mask, const std::function<uint32_t(uint32_t)>& ink) {
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x)
        if (mask.At(x, y)) p->pixels[static_cast<size_t>(y) * p->width + x] = ink(p->At(x, y));
  }
  static void FillBox(Picture* p, int x, int y, int width, int height, uint32_t colour) {
    for (int j = std::max(y, 0); j < std::min(y + height, p->height); ++j)
      for (int i = std::max(x, 0); i < std::min(x + width, p->width); ++i)
        p->pixels[static_cast<size_t>(j) * p->width + i] = colour;
  }

  // xfd's grid of the font: every printable character shows its glyph bitmap, black on white, in our
  // GetImage and on the screen.
  void ExpectXfdShowsEveryGlyph(const char* font) {
    PcfGlyphs glyphs = Glyphs(font);
    ASSERT_NE(nullptr, glyphs.Find(0x41)) << "no glyphs of " << font;
    quillon_test::ChildProcess xfd;
    std::string problem;
    ASSERT_TRUE(xfd.Start({"xfd", "-fn", font, "-geometry", "+20+20"}, {"DISPLAY=" + server.Address()}, workDir,
                          workDir + "/xfd.out", &problem))
        << problem;
    // xfd's top-level window: the one viewable child of our root.
    xcb_window_t window = 0;
    xcb_get_geometry_reply_t* geometry = nullptr;
    for (int waited = 0; waited <= 15000 && !window; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c(), xcb_query_tree(c(), FirstScreen(c())->root), nullptr);
      if (!tree) continue;
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), children[i]), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) window = children[i];
        free(attributes);
      }
      free(tree);
    }
    ASSERT_NE(0u, window) << "xfd mapped no window";
    geometry = xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window), nullptr);
    ASSERT_NE(nullptr, geometry);
    int x = geometry->x + geometry->border_width, y = geometry->y + geometry->border_width;
    int width = geometry->width, height = geometry->height;
    free(geometry);

    // Every printable character, once xfd has drawn its grid (it draws after the Expose).
    std::vector<unsigned> missingRead, missingShown;
    Picture read, shown;
    for (int waited = 0; waited <= 10000; waited += 500) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      read = ReadPicture(c(), window, 0, 0, width, height);
      shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX_ + x, rootY_ + y, width, height);
      missingRead.clear(), missingShown.clear();
      for (unsigned code = 0x21; code < 0x7F; ++code) {
        const PcfGlyphs::Glyph* g = glyphs.Find(code);
        ASSERT_NE(nullptr, g) << code;
        if (CountOccurrences(read, *g, 0x000000, 0xFFFFFF) == 0) missingRead.push_back(code);
        if (CountOccurrences(shown, *g, 0x000000, 0xFFFFFF) == 0) missingShown.push_back(code);
      }
      if (missingRead.empty() && missingShown.empty()) break;
    }
    auto describe = [](const std::vector<unsigned>& codes) {
      std::string text;
      for (unsigned code : codes) text += static_cast<char>(code);
      return text;
    };
    EXPECT_EQ("", describe(missingRead)) << "characters whose glyphs GetImage does not show";
    EXPECT_EQ("", describe(missingShown)) << "characters whose glyphs the screen does not show";
    SavePicture(read, workDir + "/xfd-read.ppm");
    SavePicture(shown, workDir + "/xfd-shown.ppm");
    xfd.Stop();
    // The window goes with its client; wait for that before the next one.
    for (int waited = 0; waited <= 5000; waited += 100) {
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr);
      bool gone = attributes == nullptr;
      free(attributes);
      if (gone) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int rootX_ = 0, rootY_ = 0;
  xcb_window_t canvas_ = 0;
  xcb_gcontext_t gc_ = 0;
};

// A font change inside PolyText: 255, then the font id most significant byte first.
void AddFontChange(std::vector<uint8_t>* items, xcb_font_t font) {
  items->push_back(255);
  for (int shift = 24; shift >= 0; shift -= 8) items->push_back(static_cast<uint8_t>(font >> shift));
}
// One PolyText16 item of two-byte characters.
void AddTextItem16(std::vector<uint8_t>* items, int8_t delta, const std::vector<unsigned>& codes) {
  items->push_back(static_cast<uint8_t>(codes.size()));
  items->push_back(static_cast<uint8_t>(delta));
  for (unsigned code : codes) {
    items->push_back(static_cast<uint8_t>(code >> 8));
    items->push_back(static_cast<uint8_t>(code));
  }
}

std::vector<xcb_char2b_t> TwoByte(const std::vector<unsigned>& codes) {
  std::vector<xcb_char2b_t> chars;
  for (unsigned code : codes) chars.push_back({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
  return chars;
}

TEST_F(QuillonText, PolyTextAndImageTextDrawTheGlyphBitmapsInTheGcColours) {
  MakeCanvas();
  struct Case {
    const char* font;
    int y;
  } cases[] = {{"fixed", 20}, {"9x15bold", 24}, {"10x20", 26}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.font);
    PcfGlyphs glyphs = Glyphs(test.font);
    ASSERT_FALSE(HasFailure());
    UseFont(OpenFont(test.font));
    ExpectTextInGlyphs(glyphs, "Quillon: gj@{|}~ 0Oo#%&", test.y, std::string("text in ") + test.font);
  }
}

TEST_F(QuillonText, SixteenBitTextDrawsTwoByteCharactersOfMatrixFonts) {
  MakeCanvas();
  // A font of many rows from row 0 on, and one whose rows start at 0x21.
  const std::string unicode = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1";
  const std::vector<unsigned> unicodeText = {'A', 0x416, 0x3A9, 0x20AC, 0x263A, 'z'};
  const std::vector<unsigned> kanji = {0x2422, 0x3021, 0x4E6E, 0x2334};
  const std::string kanjiName = "-misc-fixed-medium-r-normal--14-130-75-75-c-140-jisx0208.1983-0";
  PcfGlyphs unicodeGlyphs = Glyphs(unicode), kanjiGlyphs = Glyphs(kanjiName);
  ASSERT_FALSE(HasFailure());
  xcb_font_t unicodeFont = OpenFont(unicode), kanjiFont = OpenFont(kanjiName);
  ASSERT_FALSE(HasFailure());

  UseFont(unicodeFont);
  std::vector<uint8_t> items;
  AddTextItem16(&items, 0, unicodeText);
  xcb_poly_text_16(c(), canvas_, gc_, 5, 20, static_cast<uint32_t>(items.size()), items.data());
  std::vector<xcb_char2b_t> chars = TwoByte(unicodeText);
  xcb_image_text_16(c(), static_cast<uint8_t>(chars.size()), canvas_, gc_, 5, 50, chars.data());
  UseFont(kanjiFont);
  items.clear();
  AddTextItem16(&items, 0, kanji);
  xcb_poly_text_16(c(), canvas_, gc_, 100, 20, static_cast<uint32_t>(items.size()), items.data());
  chars = TwoByte(kanji);
  xcb_image_text_16(c(), static_cast<uint8_t>(chars.size()), canvas_, gc_, 100, 50, chars.data());

  Picture want = Filled(kPaper);
  FillBox(&want, 5, 50 - unicodeGlyphs.ascent, TextWidth(unicodeGlyphs, unicodeText),
          unicodeGlyphs.ascent + unicodeGlyphs.descent, kBg);
  FillBox(&want, 100, 50 - kanjiGlyphs.ascent, TextWidth(kanjiGlyphs, kanji), kanjiGlyphs.ascent + kanjiGlyphs.descent,
          kBg);
  InkMask ink(kWidth, kHeight);
  InkText(&ink, unicodeGlyphs, 5, 20, unicodeText);
  InkText(&ink, unicodeGlyphs, 5, 50, unicodeText);
  InkText(&ink, kanjiGlyphs, 100, 20, kanji);
  InkText(&ink, kanjiGlyphs, 100, 50, kanji);
  Apply(&want, ink, [](uint32_t) { return kFg; });
  ExpectCanvas(want, "sixteen-bit text");
}

// Glyphs whose ink reaches past their width, left of their origin or above the font's ascent: image text
// fills only the font's box with the background, and the rest of such a glyph's ink box keeps what was there.
TEST_F(QuillonText, ImageTextBackgroundStaysInsideTheFontBox) {
  MakeCanvas();
  struct Case {
    const char* font;
    std::vector<unsigned> codes;
    int x, y;
  } cases[] = {
      {"-mutt-clearlyu-medium-r-normal--17-120-100-100-p-123-iso10646-1", {'H', 'E'}, 10, 30},
      {"-mutt-clearlyu-medium-r-normal--17-120-100-100-p-123-iso10646-1", {'E', 'A', 'F'}, 60, 30},
      // U+012D (i with breve) reaches left of its origin: the ink sticks out of the box on the left.
      {"-mutt-clearlyu-medium-r-normal--17-120-100-100-p-123-iso10646-1", {0x12D, 'B'}, 150, 30},
      {"-mutt-clearlyu alternate glyphs-medium-r-normal--17-120-100-100-p-122-iso10646-1",
       {0x13E, 0x165, 0x10F},
       10,
       80},
      {"-mutt-clearlyu alternate glyphs-medium-r-normal--17-120-100-100-p-122-iso10646-1", {0x165}, 80, 80},
  };
  Picture want = Filled(kPaper);
  InkMask ink(kWidth, kHeight);
  for (const Case& test : cases) {
    PcfGlyphs glyphs = Glyphs(test.font);
    ASSERT_FALSE(HasFailure());
    UseFont(OpenFont(test.font));
    std::vector<xcb_char2b_t> chars = TwoByte(test.codes);
    xcb_image_text_16(c(), static_cast<uint8_t>(chars.size()), canvas_, gc_, static_cast<int16_t>(test.x),
                      static_cast<int16_t>(test.y), chars.data());
    FillBox(&want, test.x, test.y - glyphs.ascent, TextWidth(glyphs, test.codes), glyphs.ascent + glyphs.descent, kBg);
    InkText(&ink, glyphs, test.x, test.y, test.codes);
  }
  Apply(&want, ink, [](uint32_t) { return kFg; });
  ExpectCanvas(want, "image text beyond the font box");
}

TEST_F(QuillonText, FontChangesInsidePolyTextTakeEffectForTheFollowingItems) {
  MakeCanvas();
  const std::string unicodeName = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1";
  PcfGlyphs fixed = Glyphs("fixed"), bold = Glyphs("9x15bold"), unicode = Glyphs(unicodeName);
  ASSERT_FALSE(HasFailure());
  xcb_font_t fixedFont = OpenFont("fixed"), boldFont = OpenFont("9x15bold"), unicodeFont = OpenFont(unicodeName);
  ASSERT_FALSE(HasFailure());
  UseFont(fixedFont);

  // Eight-bit: "ab" in fixed, then bold "CD" moved 7 right, back to fixed "ef" moved 3 left.
  std::vector<uint8_t> items;
  AddTextItem(&items, 0, "ab");
  AddFontChange(&items, boldFont);
  AddTextItem(&items, 7, "CD");
  AddFontChange(&items, fixedFont);
  AddTextItem(&items, -3, "ef");
  xcb_poly_text_8(c(), canvas_, gc_, 10, 30, static_cast<uint32_t>(items.size()), items.data());
  // The GC keeps the last font: bold after this one.
  items.clear();
  AddFontChange(&items, boldFont);
  AddTextItem(&items, 0, "Gh");
  xcb_poly_text_8(c(), canvas_, gc_, 10, 60, static_cast<uint32_t>(items.size()), items.data());
  xcb_image_text_8(c(), 2, canvas_, gc_, 10, 90, "Ij");
  // Sixteen-bit, from the bold font to the Unicode one.
  items.clear();
  AddTextItem16(&items, 0, {'k', 'L'});
  AddFontChange(&items, unicodeFont);
  AddTextItem16(&items, 2, {0x416, 'm'});
  xcb_poly_text_16(c(), canvas_, gc_, 150, 30, static_cast<uint32_t>(items.size()), items.data());

  Picture want = Filled(kPaper);
  FillBox(&want, 10, 90 - bold.ascent, TextWidth(bold, Codes("Ij")), bold.ascent + bold.descent, kBg);
  InkMask ink(kWidth, kHeight);
  int x = InkText(&ink, fixed, 10, 30, Codes("ab"));
  x = InkText(&ink, bold, x + 7, 30, Codes("CD"));
  InkText(&ink, fixed, x - 3, 30, Codes("ef"));
  InkText(&ink, bold, 10, 60, Codes("Gh"));
  InkText(&ink, bold, 10, 90, Codes("Ij"));
  x = InkText(&ink, bold, 150, 30, {'k', 'L'});
  InkText(&ink, unicode, x + 2, 30, {0x416, 'm'});
  Apply(&want, ink, [](uint32_t) { return kFg; });
  ExpectCanvas(want, "font changes");
}

TEST_F(QuillonText, ClippedTextDrawsOnlyInsideTheClipRectangles) {
  MakeCanvas();
  PcfGlyphs glyphs = Glyphs("10x20");
  ASSERT_FALSE(HasFailure());
  UseFont(OpenFont("10x20"));
  // Two rectangles that cut through glyphs both across and along the text, given from a clip origin.
  xcb_rectangle_t clips[] = {{0, 0, 47, 8}, {60, 4, 90, 40}};
  xcb_set_clip_rectangles(c(), XCB_CLIP_ORDERING_UNSORTED, gc_, 12, 6, 2, clips);
  const std::string text = "Clip WMgq$";
  std::vector<uint8_t> items;
  AddTextItem(&items, 0, text);
  xcb_poly_text_8(c(), canvas_, gc_, 8, 24, static_cast<uint32_t>(items.size()), items.data());
  xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), canvas_, gc_, 8, 44, text.c_str());
  // Text that starts left of the window and runs past its right edge.
  uint32_t none = XCB_NONE;
  xcb_change_gc(c(), gc_, XCB_GC_CLIP_MASK, &none);
  xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), canvas_, gc_, -25, 90, text.c_str());
  items.clear();
  AddTextItem(&items, 0, text);
  xcb_poly_text_8(c(), canvas_, gc_, kWidth - 45, 110, static_cast<uint32_t>(items.size()), items.data());

  InkMask clipped(kWidth, kHeight), whole(kWidth, kHeight);
  InkText(&clipped, glyphs, 8, 24, Codes(text));
  InkText(&clipped, glyphs, 8, 44, Codes(text));
  InkText(&whole, glyphs, -25, 90, Codes(text));
  InkText(&whole, glyphs, kWidth - 45, 110, Codes(text));
  auto inClip = [&](int x, int y) {
    for (const xcb_rectangle_t& r : clips)
      if (x >= 12 + r.x && x < 12 + r.x + r.width && y >= 6 + r.y && y < 6 + r.y + r.height) return true;
    return false;
  };
  Picture want = Filled(kPaper);
  int width = TextWidth(glyphs, Codes(text));
  for (int y = 44 - glyphs.ascent; y < 44 + glyphs.descent; ++y)
    for (int x = 8; x < 8 + width; ++x)
      if (inClip(x, y)) want.pixels[static_cast<size_t>(y) * kWidth + x] = kBg;
  FillBox(&want, -25, 90 - glyphs.ascent, width, glyphs.ascent + glyphs.descent, kBg);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if ((clipped.At(x, y) && inClip(x, y)) || whole.At(x, y)) want.pixels[static_cast<size_t>(y) * kWidth + x] = kFg;
  ExpectCanvas(want, "clipped text");
}

// A sibling window on top of the canvas: text drawn across it, straight or composed through a scratch
// bitmap (xor, a tile), stays off it.
TEST_F(QuillonText, TextStaysOffASiblingWindowOnTop) {
  MakeCanvas();
  PcfGlyphs glyphs = Glyphs("10x20");
  ASSERT_FALSE(HasFailure());
  UseFont(OpenFont("10x20"));
  const uint32_t kSibling = 0x406020;
  const int sx = 50, sy = 10, sw = 70, sh = 90;
  SolidWindow(kLeft + sx, kTop + sy, sw, sh, kSibling);
  xcb_pixmap_t tile = xcb_generate_id(c());
  xcb_create_pixmap(c(), FirstScreen(c())->root_depth, tile, FirstScreen(c())->root, 3, 1);
  xcb_gcontext_t paint = xcb_generate_id(c());
  uint32_t tilePixel = AllocPixel(c(), 0x00A0FF);
  xcb_create_gc(c(), paint, tile, XCB_GC_FOREGROUND, &tilePixel);
  xcb_rectangle_t whole = {0, 0, 3, 1};
  xcb_poly_fill_rectangle(c(), tile, paint, 1, &whole);

  const std::string text = "Over the top";
  std::vector<uint8_t> items;
  AddTextItem(&items, 0, text);
  xcb_poly_text_8(c(), canvas_, gc_, 4, 24, static_cast<uint32_t>(items.size()), items.data());
  xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), canvas_, gc_, 4, 48, text.c_str());
  uint32_t xorFunction = XCB_GX_XOR;
  xcb_change_gc(c(), gc_, XCB_GC_FUNCTION, &xorFunction);
  xcb_poly_text_8(c(), canvas_, gc_, 4, 72, static_cast<uint32_t>(items.size()), items.data());
  uint32_t tiled[3] = {XCB_GX_COPY, XCB_FILL_STYLE_TILED, tile};
  xcb_change_gc(c(), gc_, XCB_GC_FUNCTION | XCB_GC_FILL_STYLE | XCB_GC_TILE, tiled);
  xcb_poly_text_8(c(), canvas_, gc_, 4, 96, static_cast<uint32_t>(items.size()), items.data());

  Picture want = Filled(kPaper);
  FillBox(&want, 4, 48 - glyphs.ascent, TextWidth(glyphs, Codes(text)), glyphs.ascent + glyphs.descent, kBg);
  for (int y : {24, 48, 72, 96}) {
    InkMask ink(kWidth, kHeight);
    InkText(&ink, glyphs, 4, y, Codes(text));
    Apply(&want, ink, [y](uint32_t under) { return y == 72 ? under ^ kFg : y == 96 ? 0x00A0FFu : kFg; });
  }
  FillBox(&want, sx, sy, sw, sh, kSibling);
  ExpectCanvas(want, "text under a sibling", true);
}

TEST_F(QuillonText, XorPolyTextChangesEachGlyphPixelOnce) {
  MakeCanvas();
  PcfGlyphs glyphs = Glyphs("9x15bold");
  ASSERT_FALSE(HasFailure());
  UseFont(OpenFont("9x15bold"));
  // Stripes of several colours under the text.
  const uint32_t stripes[] = {0x000000, 0x336699, 0xF0E0D0, 0x0FF00F, 0xA5A5A5};
  Picture want = Filled(kPaper);
  xcb_gcontext_t paint = xcb_generate_id(c());
  xcb_create_gc(c(), paint, canvas_, 0, nullptr);
  for (int i = 0; i < 5; ++i) {
    uint32_t pixel = AllocPixel(c(), stripes[i]);
    xcb_change_gc(c(), paint, XCB_GC_FOREGROUND, &pixel);
    xcb_rectangle_t box = {static_cast<int16_t>(i * 23), 0, 23, kHeight};
    xcb_poly_fill_rectangle(c(), canvas_, paint, 1, &box);
    FillBox(&want, i * 23, 0, 23, kHeight, stripes[i]);
  }
  uint32_t xorFunction = XCB_GX_XOR;
  xcb_change_gc(c(), gc_, XCB_GC_FUNCTION, &xorFunction);
  // Items that meet and overlap in their cells (but not in their ink), and one drawn twice to cancel out.
  std::vector<uint8_t> items;
  AddTextItem(&items, 0, "Xor");
  AddTextItem(&items, -2, "|WM|");
  xcb_poly_text_8(c(), canvas_, gc_, 3, 20, static_cast<uint32_t>(items.size()), items.data());
  items.clear();
  AddTextItem(&items, 0, "twice");
  for (int i = 0; i < 2; ++i)
    xcb_poly_text_8(c(), canvas_, gc_, 3, 60, static_cast<uint32_t>(items.size()), items.data());

  InkMask ink(kWidth, kHeight);
  int x = InkText(&ink, glyphs, 3, 20, Codes("Xor"));
  InkText(&ink, glyphs, x - 2, 20, Codes("|WM|"));
  Apply(&want, ink, [](uint32_t under) { return under ^ kFg; });
  ExpectCanvas(want, "xor text");
}

// PolyText fills the glyphs with the GC's fill style on the pattern origin's grid; image text ignores the
// function and the fill style and draws solid colours.
TEST_F(QuillonText, PolyTextFillsTheGlyphsWithTheFillStyleAndImageTextStaysSolid) {
  MakeCanvas();
  PcfGlyphs glyphs = Glyphs("10x20");
  ASSERT_FALSE(HasFailure());
  UseFont(OpenFont("10x20"));
  const xcb_window_t root = FirstScreen(c())->root;
  // A 5 x 3 stipple and a 3 x 2 tile of six colours.
  const char* stippleRows[] = {"10110", "01001", "11100"};
  xcb_pixmap_t stipple = xcb_generate_id(c()), tile = xcb_generate_id(c());
  xcb_create_pixmap(c(), 1, stipple, root, 5, 3);
  xcb_create_pixmap(c(), FirstScreen(c())->root_depth, tile, root, 3, 2);
  xcb_gcontext_t paint = xcb_generate_id(c()), paintBits = xcb_generate_id(c());
  xcb_create_gc(c(), paint, tile, 0, nullptr);
  xcb_create_gc(c(), paintBits, stipple, 0, nullptr);
  const uint32_t tileColours[6] = {0x102030, 0xF0A000, 0x00C0C0, 0x804080, 0x30F030, 0x9090FF};
  for (int i = 0; i < 6; ++i) {
    uint32_t pixel = AllocPixel(c(), tileColours[i]);
    xcb_change_gc(c(), paint, XCB_GC_FOREGROUND, &pixel);
    xcb_rectangle_t dot = {static_cast<int16_t>(i % 3), static_cast<int16_t>(i / 3), 1, 1};
    xcb_poly_fill_rectangle(c(), tile, paint, 1, &dot);
  }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      uint32_t bit = stippleRows[y][x] == '1';
      xcb_change_gc(c(), paintBits, XCB_GC_FOREGROUND, &bit);
      xcb_rectangle_t dot = {static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1};
      xcb_poly_fill_rectangle(c(), stipple, paintBits, 1, &dot);
    }
  const int originX = 3, originY = 1;
  uint32_t patterns[4] = {tile, stipple, originX, originY};  // in the order of the mask's bits
  xcb_change_gc(c(), gc_, XCB_GC_TILE | XCB_GC_STIPPLE | XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y,
                patterns);

  const std::string text = "Fill#@W";
  struct Case {
    uint32_t fillStyle;
    int y;
  } cases[] = {{XCB_FILL_STYLE_STIPPLED, 22}, {XCB_FILL_STYLE_OPAQUE_STIPPLED, 46}, {XCB_FILL_STYLE_TILED, 70}};
  for (const Case& test : cases) {
    xcb_change_gc(c(), gc_, XCB_GC_FILL_STYLE, &test.fillStyle);
    std::vector<uint8_t> items;
    AddTextItem(&items, 0, text);
    xcb_poly_text_8(c(), canvas_, gc_, 4, static_cast<int16_t>(test.y), static_cast<uint32_t>(items.size()),
                    items.data());
  }
  uint32_t xorFunction = XCB_GX_XOR;
  xcb_change_gc(c(), gc_, XCB_GC_FUNCTION, &xorFunction);
  xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), canvas_, gc_, 4, 100, text.c_str());

  Picture want = Filled(kPaper);
  FillBox(&want, 4, 100 - glyphs.ascent, TextWidth(glyphs, Codes(text)), glyphs.ascent + glyphs.descent, kBg);
  InkMask solid(kWidth, kHeight);
  InkText(&solid, glyphs, 4, 100, Codes(text));
  Apply(&want, solid, [](uint32_t) { return kFg; });
  for (const Case& test : cases) {
    InkMask ink(kWidth, kHeight);
    InkText(&ink, glyphs, 4, test.y, Codes(text));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (!ink.At(x, y)) continue;
        int sx = ((x - originX) % 5 + 5) % 5, sy = ((y - originY) % 3 + 3) % 3;
        int tx = ((x - originX) % 3 + 3) % 3, ty = ((y - originY) % 2 + 2) % 2;
        bool set = stippleRows[sy][sx] == '1';
        uint32_t& p = want.pixels[static_cast<size_t>(y) * kWidth + x];
        if (test.fillStyle == XCB_FILL_STYLE_TILED)
          p = tileColours[ty * 3 + tx];
        else if (set)
          p = kFg;
        else if (test.fillStyle == XCB_FILL_STYLE_OPAQUE_STIPPLED)
          p = kBg;
      }
  }
  ExpectCanvas(want, "fill styles");
}

// The pixels (0 or 1) of a depth-1 drawable, through the setup's bit order and scanline pad.
std::vector<uint8_t> ReadBitmap(xcb_connection_t* c, xcb_drawable_t drawable, int width, int height) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  int pad = 32;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == 1) pad = f.data->scanline_pad;
  bool msbFirst = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_MSB_FIRST;
  std::vector<uint8_t> bits;
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, static_cast<uint16_t>(width),
                                        static_cast<uint16_t>(height), ~0u),
                          nullptr);
  if (!reply) return bits;
  int rowBytes = (width + pad - 1) / pad * pad / 8;
  if (xcb_get_image_data_length(reply) >= rowBytes * height) {
    const uint8_t* data = xcb_get_image_data(reply);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t byte = data[y * rowBytes + x / 8];
        bits.push_back((byte >> (msbFirst ? 7 - x % 8 : x % 8)) & 1);
      }
  }
  free(reply);
  return bits;
}

// Text into a bitmap, as clients make icons and stipples: the glyph bits in 1 or 0 on the other value.
TEST_F(QuillonText, TextIntoABitmapSetsTheGlyphBits) {
  PcfGlyphs glyphs = Glyphs("fixed");
  ASSERT_FALSE(HasFailure());
  const int width = 100, height = 40;
  xcb_pixmap_t bitmap = xcb_generate_id(c());
  xcb_create_pixmap(c(), 1, bitmap, FirstScreen(c())->root, width, height);
  xcb_gcontext_t gc = xcb_generate_id(c());
  uint32_t values[3] = {1, 0, OpenFont("fixed")};
  xcb_create_gc(c(), gc, bitmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
  const std::string text = "Icon@g";
  for (uint32_t ink : {1u, 0u}) {
    SCOPED_TRACE(ink);
    uint32_t paper = 1 - ink;
    uint32_t colours[2] = {paper, paper};
    xcb_change_gc(c(), gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
    xcb_rectangle_t all = {0, 0, width, height};
    xcb_poly_fill_rectangle(c(), bitmap, gc, 1, &all);
    colours[0] = ink;
    xcb_change_gc(c(), gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
    std::vector<uint8_t> items;
    AddTextItem(&items, 0, text);
    xcb_poly_text_8(c(), bitmap, gc, 2, 12, static_cast<uint32_t>(items.size()), items.data());
    // Image text with the background of the ink's colour too: a solid box.
    xcb_image_text_8(c(), static_cast<uint8_t>(text.size()), bitmap, gc, 3, 34, text.c_str());
    colours[1] = ink;
    xcb_change_gc(c(), gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
    xcb_image_text_8(c(), 2, bitmap, gc, 60, 12, "Ab");

    InkMask mask(width, height);
    InkText(&mask, glyphs, 2, 12, Codes(text));
    InkText(&mask, glyphs, 3, 34, Codes(text));
    std::vector<uint8_t> want(static_cast<size_t>(width) * height, static_cast<uint8_t>(paper));
    for (int y = 34 - glyphs.ascent; y < 34 + glyphs.descent; ++y)
      for (int x = 3; x < 3 + TextWidth(glyphs, Codes(text)); ++x)
        want[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(paper);
    for (int y = 12 - glyphs.ascent; y < 12 + glyphs.descent; ++y)
      for (int x = 60; x < 60 + TextWidth(glyphs, Codes("Ab")); ++x)
        want[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(ink);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (mask.At(x, y)) want[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(ink);
    std::vector<uint8_t> got = ReadBitmap(c(), bitmap, width, height);
    ASSERT_EQ(want.size(), got.size());
    int differing = 0;
    std::string first;
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] != got[i] && ++differing <= 5)
        first += " (" + std::to_string(i % width) + "," + std::to_string(i / width) + ")";
    EXPECT_EQ(0, differing) << "at" << first;
  }
}

// xfd's grid against the running server: every printable character of the font shows its glyph bitmap,
// black on white, in our GetImage and on the screen.
TEST_F(QuillonText, XfdShowsEveryGlyphOfTheFont) {
  for (const char* font : {"fixed", "-misc-fixed-bold-r-normal--15-140-75-75-c-90-iso8859-1"}) {
    SCOPED_TRACE(font);
    ExpectXfdShowsEveryGlyph(font);
  }
}

// A font server in the font path: its fonts are listed with their metrics and properties, and xfd draws
// them (opened over the server's connection to it) with the glyph bitmaps of the PCF files it serves.
TEST_F(QuillonText, FontServerFontsListAndDrawTheirGlyphBitmaps) {
  FontServerPeer peer;
  ASSERT_TRUE(peer.Start({})) << peer.Log();
  ClientRun set = server.RunClient({"xset", "fp=", peer.Address() + "/all"});
  ASSERT_EQ(0, set.exitCode) << set.Describe();
  ClientRun query = server.RunClient({"xset", "q"});
  EXPECT_NE(std::string::npos, query.out.find(peer.Address() + "/all")) << query.Describe();
  ClientRun all = server.RunClient({"xlsfonts"});
  EXPECT_GT(std::count(all.out.begin(), all.out.end(), '\n'), 400) << all.Describe();
  EXPECT_NE(std::string::npos, all.out.find("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"));
  ClientRun info = server.RunClient({"xlsfonts", "-ll", "-fn", "6x13"});
  EXPECT_NE(std::string::npos, info.out.find("FAMILY_NAME")) << info.Describe();
  EXPECT_NE(std::string::npos, info.out.find("Fixed")) << info.Describe();
  EXPECT_NE(std::string::npos, info.out.find("ascent:\t\t11")) << info.Describe();
  ExpectXfdShowsEveryGlyph("fixed");
  EXPECT_NE(std::string::npos, peer.Log().find("OPEN -misc-fixed-medium-r-semicondensed--13")) << peer.Log();
}

// An xterm's line of text shows as the glyphs of its font, cell by cell.
TEST_F(QuillonText, XtermShowsItsTextInTheGlyphsOfItsFont) {
  PcfGlyphs glyphs = Glyphs("fixed");
  ASSERT_FALSE(HasFailure());
  const std::string line = "Quillon draws {text} @ 6x13: gjpqy|";
  quillon_test::ChildProcess xterm;
  std::string problem;
  ASSERT_TRUE(xterm.Start({"xterm", "-geometry", "44x3+30+30", "-fn", "fixed", "-fg", "black", "-bg", "white", "-e",
                           "sh", "-c", "printf '%s' '" + line + "'; sleep 60"},
                          {"DISPLAY=" + server.Address()}, workDir, workDir + "/xterm.out", &problem))
      << problem;
  const int width = 44 * 6 + 10, height = 3 * 13 + 10;  // the text area and xterm's inner border
  Picture read, shown;
  int inRead = 0, onScreen = 0;
  for (int waited = 0; waited <= 15000 && !(inRead && onScreen); waited += 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    read = ReadPicture(c(), FirstScreen(c())->root, 30, 30, width, height);
    shown = ReadPicture(screen_.get(), FirstScreen(screen_.get())->root, rootX_ + 30, rootY_ + 30, width, height);
    inRead = CountTextOccurrences(read, glyphs, Codes(line), 0x000000, 0xFFFFFF);
    onScreen = CountTextOccurrences(shown, glyphs, Codes(line), 0x000000, 0xFFFFFF);
  }
  SavePicture(read, workDir + "/xterm-read.ppm");
  SavePicture(shown, workDir + "/xterm-shown.ppm");
  EXPECT_EQ(1, inRead) << "the line in GetImage";
  EXPECT_EQ(1, onScreen) << "the line on the screen";
}

// The Windows font files the server has written into the prefix's temporary folders.
int WrittenFontFiles(const std::string& prefix) {
  namespace fs = std::filesystem;
  int n = 0;
  std::error_code error;
  for (const char* folder : {"/drive_c/users", "/drive_c/windows/temp"}) {
    if (!fs::exists(prefix + folder, error)) continue;
    for (fs::recursive_directory_iterator it(prefix + folder, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      n += name.size() > 4 && name[0] == 'X' && name.substr(name.size() - 4) == ".FON";
    }
  }
  return n;
}

// A font-server font of one row is drawn by GDI from a Windows font file written for it, which goes when
// the font is closed; a font of two rows cannot be written and is drawn from its glyph strips.
TEST_F(QuillonText, FontServerFontsAreDrawnThroughWindowsFontFilesThatGoWithTheFont) {
  FontServerPeer peer;
  ASSERT_TRUE(peer.Start({})) << peer.Log();
  ASSERT_EQ(0, server.RunClient({"xset", "fp=", peer.Address() + "/all"}).exitCode);
  MakeCanvas();
  int before = WrittenFontFiles(wine.prefix);
  const std::string latin = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
  const std::string wide = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1";
  PcfGlyphs glyphs = Glyphs(latin);
  ASSERT_FALSE(HasFailure());
  xcb_font_t font = OpenFont(latin);
  UseFont(font);
  ASSERT_TRUE(RoundTrip(c()));
  EXPECT_EQ(before + 1, WrittenFontFiles(wine.prefix));
  ExpectTextInGlyphs(glyphs, "Quillon: gj@{|}~ 0Oo#%& \xe9\xdf\xbf", 20, "font-server text through a Windows font file");
  xcb_close_font(c(), font);
  UseFont(OpenFont(wide));
  ExpectTextInGlyphs(Glyphs(wide), "Quillon: gj@{|}~ 0Oo#%&", 20, "font-server text from glyph strips");
  EXPECT_NE(std::string::npos, peer.Log().find("OPEN " + wide)) << peer.Log();
  EXPECT_EQ(before + 1, WrittenFontFiles(wine.prefix));
  // The device context keeps the last Windows font it drew with until it draws with the next one: then the
  // closed font's file goes, and the new font's is there.
  const std::string small = "-misc-fixed-medium-r-normal--10-100-75-75-c-60-iso8859-1";
  UseFont(OpenFont(small));
  ExpectTextInGlyphs(Glyphs(small), "Quillon: gj@{|}~ 0Oo#%&", 20, "a second font-server font", 200);
  EXPECT_EQ(before + 1, WrittenFontFiles(wine.prefix));
}

// A font module named in a font directory lists and opens, and its text is drawn by Windows from the
// module's own font: the glyph bitmaps of the PCF image it carries. The module stays after the close.
TEST_F(QuillonText, FontModulesOfAFontDirectoryAreDrawnByTheirWindowsFont) {
  const std::string dir = workDir + "/modules", name = "-quillon-test-medium-r-normal--10-100-75-75-p-80-iso8859-1";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(QUILLON_FONT_FIXTURES) + "/qtest10.fon", dir + "/qtest.fon");
  std::ofstream(dir + "/fonts.dir") << "1\nqtest.fon " << name << "\n";
  ASSERT_EQ(0, server.RunClient({"xset", "fp+", "Z:" + dir}).exitCode);
  ClientRun listed = server.RunClient({"xlsfonts", "-fn", "-quillon-test-*"});
  EXPECT_NE(std::string::npos, listed.out.find(name)) << listed.Describe();
  PcfGlyphs glyphs;
  ASSERT_TRUE(glyphs.Load(std::string(QUILLON_FONT_FIXTURES) + "/qtest10-p2-u1-mL.pcf") && glyphs.LoadGlyphs());
  MakeCanvas();
  xcb_font_t font = OpenFont(name);
  UseFont(font);
  ExpectTextInGlyphs(glyphs, "AgW.M", 20, "text of a font module", 20);
  xcb_close_font(c(), font);
  UseFont(OpenFont("fixed"));
  ASSERT_TRUE(RoundTrip(c()));
  EXPECT_TRUE(std::filesystem::exists(dir + "/qtest.fon"));
}

}  // namespace
