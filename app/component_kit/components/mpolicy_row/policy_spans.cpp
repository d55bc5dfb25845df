/*
 * Cuts a sentence into link runs and plain runs by finding each phrase, sorting the hits by
 * position and filling the gaps between them.
 */
#include "app/component_kit/components/mpolicy_row/policy_spans.h"

#include <algorithm>

namespace tolm {

std::vector<PolicySpan> buildPolicySpans(const QString& text, const QStringList& policyTexts) {
  std::vector<PolicySpan> matches;
  for (int i = 0; i < policyTexts.size(); ++i) {
    const QString& phrase = policyTexts[i];
    if (phrase.isEmpty()) continue;
    const int start = static_cast<int>(text.indexOf(phrase, 0, Qt::CaseSensitive));
    if (start >= 0) matches.push_back({start, start + static_cast<int>(phrase.size()), i});
  }
  // Stable, so of two phrases that start at the same place the one earlier in the list becomes the
  // link; the cursor check below drops the other.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const PolicySpan& a, const PolicySpan& b) { return a.start < b.start; });
  std::vector<PolicySpan> spans;
  int cursor = 0;
  for (const PolicySpan& match : matches) {
    if (match.start < cursor) continue;
    if (cursor < match.start) spans.push_back({cursor, match.start, -1});
    spans.push_back(match);
    cursor = match.end;
  }
  if (cursor < text.size()) spans.push_back({cursor, static_cast<int>(text.size()), -1});
  return spans;
}

}  // namespace tolm
