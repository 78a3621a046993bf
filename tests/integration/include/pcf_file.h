// A PCF font file read by the tests on their own, independently of the server's reader: the table of
// contents, glyph metrics (the metrics or the ink metrics table, compressed or not), the encoding table, the
// font's ascent and descent, and glyph bitmaps in any padding, scan unit, bit and byte order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillon_server.h"

namespace quillon_test {

// Metrics of one character as QueryFont reports them.
struct PcfCharMetrics {
  int width, left, right, ascent, descent, attributes;
  bool operator==(const PcfCharMetrics& o) const {
    return width == o.width && left == o.left && right == o.right && ascent == o.ascent && descent == o.descent &&
           attributes == o.attributes;
  }
};

class PcfFile {
 public:
  struct Glyph {
    int left = 0, right = 0, width = 0, ascent = 0, descent = 0;
    std::vector<uint8_t> ink;  // (right - left) x (ascent + descent), 1 for a set bit
    int Columns() const { return right - left; }
    int Rows() const { return ascent + descent; }
    bool Ink(int x, int y) const { return ink[static_cast<size_t>(y) * Columns() + x] != 0; }
  };

  // The table of contents; false when the file is no PCF file or lacks metrics or encodings.
  bool Load(const std::string& path) {
    data_ = ReadAll(path);
    if (data_.size() < 8 || data_.compare(0, 4, "\1fcp") != 0) return false;
    uint32_t tables = Word(4, false);
    if (tables > 64 || 8 + tables * 16ull > data_.size()) return false;
    for (uint32_t i = 0; i < tables; ++i) tables_[Word(8 + i * 16, false)] = Word(8 + i * 16 + 12, false);
    return tables_.count(kMetrics) && tables_.count(kEncodings) && LoadEncodings();
  }

  // Also the glyphs (metrics and bitmaps) and the font's ascent and descent, for Find.
  bool LoadGlyphs() {
    if (!tables_.count(kBitmaps) || !LoadAccelerators()) return false;
    for (const PcfCharMetrics& m : ReadMetrics(kMetrics)) {
      Glyph g;
      g.left = m.left, g.right = m.right, g.width = m.width, g.ascent = m.ascent, g.descent = m.descent;
      glyphs_.push_back(g);
    }
    return LoadBitmaps();
  }

  // Code (row << 8 | column) -> metrics of every encoded character: the ink metrics where the file has them.
  std::map<unsigned, PcfCharMetrics> Characters() const {
    std::vector<PcfCharMetrics> metrics = ReadMetrics(tables_.count(kInkMetrics) ? kInkMetrics : kMetrics);
    std::map<unsigned, PcfCharMetrics> chars;
    for (int row = firstRow_; row <= lastRow_; ++row)
      for (int column = firstColumn_; column <= lastColumn_; ++column) {
        unsigned glyph = GlyphIndex(row, column);
        if (glyph != 0xFFFF && glyph < metrics.size()) chars[static_cast<unsigned>(row << 8 | column)] = metrics[glyph];
      }
    return chars;
  }

  // The glyph of a character (row << 8 | column), or null when the font has none (after LoadGlyphs).
  const Glyph* Find(unsigned code) const {
    unsigned glyph = GlyphIndex(static_cast<int>(code >> 8), static_cast<int>(code & 0xFF));
    return glyph != 0xFFFF && glyph < glyphs_.size() ? &glyphs_[glyph] : nullptr;
  }

  int ascent = 0, descent = 0;

 private:
  static constexpr uint32_t kAccelerators = 1u << 1, kMetrics = 1u << 2, kBitmaps = 1u << 3, kInkMetrics = 1u << 4,
                            kEncodings = 1u << 5, kBdfAccelerators = 1u << 8;

  uint8_t Byte(size_t at) const { return at < data_.size() ? static_cast<uint8_t>(data_[at]) : 0; }
  uint32_t Word(size_t at, bool msb) const {
    uint32_t b0 = Byte(at), b1 = Byte(at + 1), b2 = Byte(at + 2), b3 = Byte(at + 3);
    return msb ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
  }
  int Half(size_t at, bool msb) const {
    return static_cast<int16_t>(msb ? Byte(at) << 8 | Byte(at + 1) : Byte(at + 1) << 8 | Byte(at));
  }
  uint32_t Format(size_t table) const { return Word(table, false); }
  bool Msb(size_t table) const { return (Format(table) & 4u) != 0; }

  unsigned GlyphIndex(int row, int column) const {
    if (row < firstRow_ || row > lastRow_ || column < firstColumn_ || column > lastColumn_) return 0xFFFF;
    size_t cell = static_cast<size_t>(row - firstRow_) * (lastColumn_ - firstColumn_ + 1) + (column - firstColumn_);
    return cell < encoding_.size() ? encoding_[cell] : 0xFFFF;
  }

  std::vector<PcfCharMetrics> ReadMetrics(uint32_t table) const {
    std::vector<PcfCharMetrics> metrics;
    size_t at = tables_.at(table);
    bool msb = Msb(at);
    if ((Format(at) & 0xFFFFFF00u) == 0x100u) {
      int count = static_cast<uint16_t>(Half(at + 4, msb));
      for (int i = 0; i < count; ++i) {
        size_t m = at + 6 + i * 5ull;
        auto v = [&](int k) { return static_cast<int>(Byte(m + k)) - 0x80; };
        metrics.push_back({v(2), v(0), v(1), v(3), v(4), 0});
      }
    } else {
      uint32_t count = Word(at + 4, msb);
      for (uint32_t i = 0; i < count && at + 8 + (i + 1) * 12ull <= data_.size(); ++i) {
        size_t m = at + 8 + i * 12ull;
        metrics.push_back({Half(m + 4, msb), Half(m, msb), Half(m + 2, msb), Half(m + 6, msb), Half(m + 8, msb),
                           static_cast<uint16_t>(Half(m + 10, msb))});
      }
    }
    return metrics;
  }

  bool LoadAccelerators() {
    size_t at = tables_.count(kBdfAccelerators) ? tables_[kBdfAccelerators]
                : tables_.count(kAccelerators)  ? tables_[kAccelerators]
                                                : 0;
    if (!at) return false;
    ascent = static_cast<int32_t>(Word(at + 12, Msb(at)));
    descent = static_cast<int32_t>(Word(at + 16, Msb(at)));
    return true;
  }

  bool LoadBitmaps() {
    size_t bitmaps = tables_[kBitmaps];
    uint32_t format = Format(bitmaps);
    bool byteMsb = (format & 4u) != 0, bitMsb = (format & 8u) != 0;
    int pad = 1 << (format & 3), unit = 1 << ((format >> 4) & 3);
    uint32_t count = Word(bitmaps + 4, byteMsb);
    if (count != glyphs_.size()) return false;
    size_t bits = bitmaps + 8 + 4ull * count + 16;
    for (uint32_t i = 0; i < count; ++i) {
      Glyph& g = glyphs_[i];
      size_t start = bits + Word(bitmaps + 8 + 4ull * i, byteMsb);
      int columns = std::max(g.Columns(), 0), rows = std::max(g.Rows(), 0);
      size_t rowBytes = static_cast<size_t>((columns + 8 * pad - 1) / (8 * pad) * pad);
      g.ink.assign(static_cast<size_t>(columns) * rows, 0);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
          // A row is a run of scan units; the pixel's bit is counted in its unit's value.
          size_t unitStart = start + y * rowBytes + static_cast<size_t>(x / (8 * unit)) * unit;
          uint32_t value = 0;
          for (int k = 0; k < unit; ++k)
            value |= static_cast<uint32_t>(Byte(unitStart + k)) << (8 * (byteMsb ? unit - 1 - k : k));
          int bit = x % (8 * unit);
          g.ink[static_cast<size_t>(y) * columns + x] = (value >> (bitMsb ? 8 * unit - 1 - bit : bit)) & 1;
        }
    }
    return true;
  }

  bool LoadEncodings() {
    size_t at = tables_[kEncodings];
    bool msb = Msb(at);
    firstColumn_ = Half(at + 4, msb), lastColumn_ = Half(at + 6, msb);
    firstRow_ = Half(at + 8, msb), lastRow_ = Half(at + 10, msb);
    if (lastColumn_ < firstColumn_ || lastRow_ < firstRow_) return false;
    size_t cells = static_cast<size_t>(lastColumn_ - firstColumn_ + 1) * (lastRow_ - firstRow_ + 1);
    for (size_t i = 0; i < cells; ++i) encoding_.push_back(static_cast<uint16_t>(Half(at + 14 + 2 * i, msb)));
    return true;
  }

  std::string data_;
  std::map<uint32_t, size_t> tables_;
  std::vector<Glyph> glyphs_;
  std::vector<uint16_t> encoding_;
  int firstColumn_ = 0, lastColumn_ = -1, firstRow_ = 0, lastRow_ = -1;
};

}  // namespace quillon_test
