#include "sys/error.h"

namespace sys {

Error OsError(std::string_view op, std::string_view path, int code) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrorText(code));
  return Error{std::move(text)};
}

}  // namespace sys
