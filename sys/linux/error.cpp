#include "sys/error.h"

#include <string.h>

#include "sys/error_text.h"

namespace sys {

std::string ErrorText(int code) {
  // strerrordesc_np is thread-safe, untranslated, and says null for unknown numbers
  // instead of inventing "Unknown error N".
  const char* desc = strerrordesc_np(code);
  return DescribeError(desc != nullptr ? desc : "", code);
}

}  // namespace sys
