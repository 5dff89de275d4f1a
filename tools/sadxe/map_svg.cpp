/*
 * Builds the picture as one string of SVG elements, placed by fixed pixel arithmetic. All bars
 * have the same position and height, and a Column turns an address into a y coordinate on its own
 * scale, so equal heights in two columns need not mean equal sizes. MapSvg draws the bands first
 * and the columns after them, because SVG paints later elements over earlier ones. Block lists are
 * expected in ascending address order, which the spacing of the address labels depends on.
 */
#include "tools/sadxe/map_svg.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sadxe/report_format.h"

namespace sadxe {

namespace {

constexpr int kColumnWidth = 190;
// Columns start 190 + 150 = 340 pixels apart: 110, 450, 790 and so on. The gap has to hold the
// names beside thin blocks, the next column's address labels and the bands.
constexpr int kColumnGap = 150;
// Leaves room above the bars for the picture's heading and the two title lines of each column.
constexpr int kTop = 72;
constexpr int kBarHeight = 560;
constexpr int kLeft = 110;
constexpr double kMinimumBlock = 3.0;  // pixels, so a 500-byte area stays visible
constexpr double kTickSpacing = 11.0;  // pixels between two address labels

// Works character by character on the input, so the & of an entity just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The legend at the end of MapSvg names these colours in words, so the two have to change
// together.
const char* Fill(sim::MapKind kind) {
  switch (kind) {
    case sim::MapKind::kDram:
      return "#9fd8a4";
    case sim::MapKind::kMmio:
      return "#d9d9d9";
    case sim::MapKind::kRemapWindow:
      return "#f6c37a";
    case sim::MapKind::kReserved:
      return "#e98b8b";
    default:
      return "#b0b0b0";
  }
}

// One column: address 0 at the bottom, `top` at the top of the bar.
class Column {
 public:
  // A top of 0, as an empty channel has, becomes 1 so that Y never divides by zero.
  Column(int x, uint64_t top) : x_(x), top_(top == 0 ? 1 : top) {}
  double Y(uint64_t address) const {
    // SVG's y grows downwards, hence the subtraction: address 0 lies at 632 and the top at 72.
    // With a top of 4 GB, address 1 GB lies at 632 - 140 = 492. Dividing as doubles keeps the
    // fraction that integer division would drop.
    return kTop + kBarHeight -
           static_cast<double>(address) / static_cast<double>(top_) * kBarHeight;
  }
  int x() const { return x_; }

 private:
  int x_;
  uint64_t top_;
};

void DrawColumn(const std::string& title, const Column& column,
                const std::vector<sim::MapBlock>& blocks, uint64_t top, std::ostringstream& svg) {
  const int x = column.x();
  svg << "<text x=\"" << x + kColumnWidth / 2 << "\" y=\"" << kTop - 28
      << "\" text-anchor=\"middle\" font-weight=\"bold\">" << Escape(title) << "</text>\n";
  svg << "<text x=\"" << x + kColumnWidth / 2 << "\" y=\"" << kTop - 12
      << "\" text-anchor=\"middle\" font-size=\"11\">" << sim::SizeText(top) << "</text>\n";
  // Starts one spacing below the bar, so a first block at address 0 passes the test with exactly
  // 11 pixels and gets its label.
  double last_tick = kTop + kBarHeight + kTickSpacing;
  for (const sim::MapBlock& block : blocks) {
    double y_top = column.Y(block.end);
    const double y_bottom = column.Y(block.begin);
    if (y_bottom - y_top < kMinimumBlock) {
      // A thin block grows upwards only, so its lower edge stays at its true address; it may cover
      // the start of the block above.
      y_top = y_bottom - kMinimumBlock;
    }
    const double height = y_bottom - y_top;
    svg << "<g><title>"
        << Escape(Hex(block.begin, 0) + "-" + Hex(block.end - 1, 0) + " " +
                  sim::SizeText(block.end - block.begin) + ": " + block.label)
        << "</title>\n";
    svg << "<rect x=\"" << x << "\" y=\"" << y_top << "\" width=\"" << kColumnWidth
        << "\" height=\"" << height << "\" fill=\"" << Fill(block.kind)
        << "\" stroke=\"#333\" stroke-width=\"0.8\"/>\n";
    if (height >= 26) {
      const double middle = (y_top + y_bottom) / 2;
      svg << "<text x=\"" << x + kColumnWidth / 2 << "\" y=\"" << middle - 2
          << "\" text-anchor=\"middle\" font-size=\"12\">" << Escape(block.name) << "</text>\n";
      svg << "<text x=\"" << x + kColumnWidth / 2 << "\" y=\"" << middle + 12
          << "\" text-anchor=\"middle\" font-size=\"11\">" << sim::SizeText(block.end - block.begin)
          << "</text>\n";
    } else {
      // Too thin for its name: a label beside the column.
      svg << "<text x=\"" << x + kColumnWidth + 4 << "\" y=\"" << y_bottom << "\" font-size=\"10\">"
          << Escape(block.name) << "</text>\n";
    }
    svg << "</g>\n";
    // Measured from the last label drawn, not the last block: with lower edges at 632, 625 and
    // 620, the second label is skipped and the third, 12 pixels up, is drawn.
    if (last_tick - y_bottom >= kTickSpacing) {
      svg << "<text x=\"" << x - 4 << "\" y=\"" << y_bottom
          << "\" text-anchor=\"end\" font-size=\"10\">" << Hex(block.begin, 0) << "</text>\n";
      last_tick = y_bottom;
    }
  }
  // The top address is labelled whatever the spacing. For an empty channel this is address 0, at
  // the foot of the bar.
  svg << "<text x=\"" << x - 4 << "\" y=\"" << column.Y(top) + 4
      << "\" text-anchor=\"end\" font-size=\"10\">" << Hex(top, 0) << "</text>\n";
}

// A band from a system block to the DRAM behind it.
void DrawBand(const Column& from, uint64_t begin, uint64_t end, const Column& to,
              uint64_t memory_begin, std::ostringstream& svg) {
  // Both ends of a band cover the same number of bytes; it slants or changes height because the
  // two columns differ in scale.
  const uint64_t memory_end = memory_begin + (end - begin);
  const double x0 = from.x() + kColumnWidth;
  const double x1 = to.x();
  svg << "<polygon points=\"" << x0 << "," << from.Y(end) << " " << x1 << "," << to.Y(memory_end)
      << " " << x1 << "," << to.Y(memory_begin) << " " << x0 << "," << from.Y(begin)
      << "\" fill=\"#9fd8a4\" fill-opacity=\"0.35\" stroke=\"#5a9\" stroke-dasharray=\"3,2\"/>\n";
}

}  // namespace

std::string MapSvg(const sim::Board& board, const sim::MemoryMapView& view) {
  // Two channels give four columns and a width of 110 + 4 * 190 + 3 * 150 + 80 = 1400 pixels.
  const int columns = 2 + static_cast<int>(view.channels.size());
  const int width = kLeft + columns * kColumnWidth + (columns - 1) * kColumnGap + 80;
  const int height = kTop + kBarHeight + 50;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"10\" y=\"20\" font-size=\"14\">"
      << Escape("Memory map: " + BoardNameText(board.name)) << ", " << view.memory_type << ", "
      << sim::SizeText(view.tom) << " of DRAM (each column to its own scale)</text>\n";

  const Column system(kLeft, view.touud);
  const Column memory(kLeft + kColumnWidth + kColumnGap, view.tom);
  for (const sim::MapBlock& block : view.system) {
    // DRAM and reserved blocks lead to the same address in memory, cut at TOM. The remap window
    // leads to the DRAM from TOLUD upwards: with TOLUD at 2 GB, a window at 4 to 6 GB joins memory
    // at 2 to 4 GB. Other kinds get no band.
    if (block.kind == sim::MapKind::kDram || block.kind == sim::MapKind::kReserved) {
      DrawBand(system, block.begin, std::min(block.end, view.tom), memory, block.begin, svg);
    } else if (block.kind == sim::MapKind::kRemapWindow) {
      DrawBand(system, block.begin, block.end, memory, view.tolud, svg);
    }
  }
  DrawColumn("System addresses", system, view.system, view.touud, svg);
  DrawColumn("DRAM (memory addresses)", memory, view.memory, view.tom, svg);
  int x = memory.x();
  for (const sim::MapChannel& channel : view.channels) {
    x += kColumnWidth + kColumnGap;
    DrawColumn("Channel " + std::to_string(channel.channel), Column(x, channel.bytes),
               channel.parts, channel.bytes, svg);
  }
  svg << "<text x=\"10\" y=\"" << height - 12
      << "\" font-size=\"11\">green: DRAM; grey: MMIO hole; orange: remap window; red: held by "
         "firmware; dark grey: not translated</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace sadxe
