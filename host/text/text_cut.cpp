#include "host/text/text_cut.h"

namespace sim {

std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace sim
