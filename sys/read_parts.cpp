/*
 * Splits a file's size into contiguous spans for readers to fill, then folds what each span got
 * into one error or one usable length.
 */
#include "sys/read_parts.h"

#include <algorithm>

namespace sys {

int CutParts(std::size_t size, std::size_t part_min, int readers, PartSpan (&parts)[kMaxParts]) {
  const auto most = static_cast<std::size_t>(std::clamp(readers, 1, kMaxParts));
  // A size below `part_min` divides to 0 and is raised to 1, so the next division is never by
  // zero.
  const int n = static_cast<int>(std::clamp<std::size_t>(size / part_min, 1, most));
  const std::size_t each = size / static_cast<std::size_t>(n);
  for (int k = 0; k < n; ++k) {
    const std::size_t start = each * static_cast<std::size_t>(k);
    parts[k] = PartSpan{start, k + 1 < n ? each : size - start};
  }
  return n;
}

int PartsOutcome(const PartSpan (&parts)[kMaxParts], int n, std::size_t& kept) {
  kept = 0;
  // A pass of its own, because the summing loop stops at a short part and would miss an error
  // beyond it.
  for (int k = 0; k < n; ++k) {
    if (parts[k].err != 0) return parts[k].err;
  }
  for (int k = 0; k < n; ++k) {
    kept += parts[k].got;
    if (parts[k].got < parts[k].want) break;
  }
  return 0;
}

}  // namespace sys
