/*
 * Sends the text through stdio; a full disk may show only at the flush.
 */
#include "platform/textout.h"

namespace tolv {

bool writeText(std::FILE* file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

}  // namespace tolv
