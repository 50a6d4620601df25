#include "sys/error.h"

#include <string.h>

namespace sys {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string ErrorText(int code) {
  // strerrordesc_np is thread-safe, untranslated, and says null for unknown numbers
  // instead of inventing "Unknown error N".
  const char* desc = strerrordesc_np(code);
  if (desc == nullptr || *desc == '\0') return "errno " + std::to_string(code);
  std::string text(desc);
  // "No such file" becomes "no such file"; an acronym such as "RFS" stays as it is.
  if (IsUpper(text[0]) && (text.size() == 1 || !IsUpper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace sys
